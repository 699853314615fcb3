#pragma once

// Returning finished units: one at a time, all of them, and every six hours from the autosend thread.
// One process-wide sending flag keeps uploads from overlapping (the upload buffer is process-wide); a
// caller that finds it taken gets -1 at once and does not wait.

#include <cstdint>

struct WorkQueue;

// Period of the autosend thread: six hours, so that units whose upload failed are not forgotten while
// the client thread is busy with a long unit.
inline constexpr uint64_t kAutosendPeriodMs = 21600000;

// Uploads the unit in slot index. 0 when the server accepted it (slot EMPTY, queue saved, results file
// deleted); -1 otherwise: another upload in progress, bad index, not DONE, refused for good (slot
// cleared), results unreadable (slot cleared), or a network failure (slot stays DONE).
int SendFinishedUnit(WorkQueue* queue, uint32_t index);

// Sends every DONE slot in ascending order; 0 when none failed, -1 when one did.
int SendAllFinished(WorkQueue* queue);

// One autosend cycle: the deadline pass, then SendAllFinished when asking before connecting is off or
// the network is permitted.
void AutosendCycle(WorkQueue* queue);

// The body of the autosend thread: a cycle at once, then one every kAutosendPeriodMs. Never returns.
[[noreturn]] void AutosendThread(WorkQueue* queue);

// The sending flag, for callers that must keep uploads apart from other work (and for tests): true
// when it was free and is now taken.
bool TryAcquireSendingFlag();
void ReleaseSendingFlag();
