#pragma once

// Operations on the work queue: choosing the next slot, filling a slot with new work, retiring
// overdue units, the performance fraction, deleting all units and the "-queueinfo" listing. Each
// operation takes the queue lock (queue/work_queue.h) around its changes and saves, and releases it
// while fetching work or waiting.

#include <cstdint>
#include <string>

#include "base/v3_time.h"
#include "queue/work_queue.h"

// Fetches one unit into `slot` of `queue` (zeroed and FETCHING) and writes its data to dataFile;
// 0 on success, a negative code on failure. The network's work exchange has this shape.
using WorkFetcher = int (*)(WorkQueue* queue, uint32_t slot, const char* dataFile);

// The unit files of a slot in the work directory: "work/wudata_NN.dat" (what the work server sent)
// and "work/wuresults_NN.dat" (what the core wrote), NN the slot as two digits.
std::string QueueDataFileName(uint32_t slot);
std::string QueueResultsFileName(uint32_t slot);

// Round-robin search for a slot whose status equals `status`, starting after *index (slot 0 after
// 9) and ending with *index itself. 0 with the slot in *index, or -1 (index unchanged).
int QueueFindNext(const WorkQueue* queue, uint32_t status, uint32_t* index);

// The non-EMPTY slot with the earliest received time that is earlier than now; on equal times the
// lower slot. 0 with the slot in *index, or -1 when no slot is older than now.
int QueueFindOldest(const WorkQueue* queue, uint32_t* index);

// Makes *index (the main loop's slot) a READY slot: the next READY one after it, else an EMPTY slot
// (emptying the oldest when every slot is taken) filled by `fetch`, retried with the back-off timer
// until it succeeds. The slot becomes the queue's current slot and the queue is saved. 0, or -1 when
// the queue is full and no slot could be freed (or an argument is null). Blocks until work arrives;
// the queue lock is not held while fetching or waiting.
int QueueNextUnit(WorkQueue* queue, uint32_t* index, WorkFetcher fetch);

// Stores the unit a fetch filled in, fetched (a slot of the fetch's copy), in slot: READY, the queue's
// current slot, saved. The save's result. Takes the queue lock.
int QueueStoreFetchedUnit(WorkQueue* queue, uint32_t slot, const QueueEntry& fetched);

// Marks the unit in slot index DONE, finished now, folds it into the performance fraction and saves.
// The save's result; -1 for a null queue or an index above 9. Takes the queue lock.
int QueueMarkUnitDone(WorkQueue* queue, uint32_t index);

// Logs and deletes (QueueDeleteUnit) overdue units: DONE ones only when deadlines are honoured (the
// ignoredeadlines setting), READY ones always. The slot a core is running on (ACTIVE) is left alone.
// 0, or -1 for a null queue.
int QueueCheckDeadlines(WorkQueue* queue);

// 1 when now is later than deadline, else 0.
int DeadlinePassed(v3Time deadline);

// Number of DONE slots in the saved queue file whose results address equals address; 0 when the
// file cannot be loaded.
uint32_t QueueCountFinished(uint32_t address);

// Folds the finished unit in slot index into the performance fraction (needs a deadline length of at
// least 1 s, and a finished time no earlier than the received one). Does not save; the caller saves
// after marking the unit DONE.
void QueueUpdatePerformance(WorkQueue* queue, uint32_t index);

// QueueDeleteUnit on slots 0 to 9 in order; 0 when every deletion gave 0, else -1.
int QueueDeleteAll(WorkQueue* queue);

// Builds the "-queueinfo" listing ("CURRENT QUEUE: \n" and one line per slot) into out (which is
// replaced). Returns 0, or -1 for a null argument.
int QueueFormatListing(const WorkQueue* queue, std::string* out);

// Logs "Printing Queue Information" and writes the listing to the log as literal text, every line
// whole also in the file (a line longer than one raw log write keeps goes in several). 0 or -1.
int QueuePrint(const WorkQueue* queue);
