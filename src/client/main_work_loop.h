#pragma once

// The body of the client thread: the single-operation modes, and in normal work the endless pass over
// the current unit that runs its core and reacts to the exit code.

#include <cstdint>

#include "client/client_run.h"
#include "client/core_runner.h"
#include "queue/queue_ops.h"

struct WorkQueue;

// What the loop needs of the network, the core acquisition and the core runner. The client passes
// the real operations; tests pass fakes. Units are deleted through the queue's deleter hook
// (queue/unit_deleter.h), which start-up points at DeleteUnit.
struct WorkLoopOps {
  WorkFetcher fetch;                                  // fetches a unit into a slot
  int (*sendUnit)(WorkQueue* queue, uint32_t index);  // returns one finished unit
  int (*sendAll)(WorkQueue* queue);                   // returns every finished unit
  int (*startAutosend)(WorkQueue* queue);             // starts the autosend thread: 0 or -1
  int (*downloadCore)(uint32_t coreNumber, const char* coreFile, const char* location, uint8_t flags);
  CoreEnd (*runCore)(const char* coreFile, const char* workDir, const char* suffix, bool cleanup);
};

// How the loop ended.
enum class WorkLoopEnd {
  kEndClient,  // the client is to shut down (single operation done, shutdown requested by the core)
  kStopped,    // the queue is full and no unit could be fetched: the client does no further work
};

// Failures a core may have before its core is downloaded again (a weighted count).
inline constexpr uint32_t kCoreErrorLimit = 3;
// Download cycles without a unit finished by the core before each cycle starts with a day's sleep.
inline constexpr uint32_t kFailureCyclesBeforeSleep = 5;
// One day: the sleep that keeps a client whose cores keep failing from hammering the servers.
inline constexpr uint64_t kFailureSleepMs = 86400000;
// Attempts to download a core before its unit is given up.
inline constexpr uint32_t kCoreDownloadAttempts = 21;
// Single deletions in a row after which the next one purges the whole queue instead.
inline constexpr uint32_t kDeletionsBeforePurge = 10;
// Ends of one unit's core in a row by a signal from outside (an administrator's kill, the
// out-of-memory killer) that run the unit again from its checkpoint; the next such end reads as an
// unknown exit code, so that a unit whose core is always killed is given up in the end.
inline constexpr uint32_t kOutsideEndsResumed = 2;
// Pause between passes over the current unit.
inline constexpr uint64_t kPassPauseMs = 5000;

// Runs the loop with the queue image of the process and the given operations until the client is to
// end or stop. Installs nothing; the caller has set up signals.
WorkLoopEnd RunWorkLoop(const ClientRun& run, const WorkLoopOps& ops);
