/*
 * Drives units from fetch to result: claims the current slot, runs its core and turns the core's
 * exit code into the next step, until fetching fails or the client is to end. RunWorkLoop passes
 * each end to react, which leaves its verdict in the flags and counters of LoopState; the loop
 * then downloads a core or deletes the unit accordingly. The queue image is shared with the
 * autosend thread, so slots are changed under QueueLock or through queue calls, and a unit is
 * claimed anew before each run. The one-shot modes return before the loop starts.
 */
#include "client/main_work_loop.h"

#include <string>

#include "base/env.h"
#include "base/file_save.h"
#include "base/read_line.h"
#include "base/thread.h"
#include "base/v3_time.h"
#include "base/visible_text.h"
#include "client/core_runner.h"
#include "client/running_core.h"
#include "client/steering.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "queue/pending_saves.h"
#include "queue/queue_ops.h"
#include "queue/retry_backoff.h"
#include "queue/unit_deleter.h"
#include "queue/work_queue.h"
#include "status/project_addresses.h"

namespace {

// Core exit codes the loop tells apart.
constexpr uint32_t kExitRestart = 98;
constexpr uint32_t kExitFinished = 100;
// The same number as kExitCleanupDone: it confirms a clean-up run, but from a normal run it counts
// as a minor failure.
constexpr uint32_t kExitSpecial = 101;
constexpr uint32_t kExitOutOfDate = 110;
constexpr uint32_t kExitUnknownFormat = 111;
constexpr uint32_t kExitNotValidated = 112;
constexpr uint32_t kExitCorrupt = 113;
constexpr uint32_t kExitFinishedOther = 114;
constexpr uint32_t kExitBadArguments = 115;
constexpr uint32_t kExitFilesMissing = 116;
constexpr uint32_t kExitFileError = 117;

// Weights of core failures in the error count.
constexpr uint32_t kMinorFailure = 1;
// One missing or out-of-date core weighs as much as three failed starts, so it leads to a new
// download sooner.
constexpr uint32_t kCoreFailure = 3;

// Room for the line read when the client pauses after a unit.
constexpr uint64_t kPauseLineSize = 256;

// State carried from pass to pass and across units. A pass first sets the flags and counters, and
// acts on them only at its end.
struct LoopState {
  uint32_t index = 0;
  // Belongs to index: the two must change together, or the core would be given another slot's
  // files.
  std::string suffix;
  uint32_t exitCode = 0;
  int32_t endSignal = 0;     // the system's signal that ended the last run, 0 when it exited
  uint32_t outsideEnds = 0;  // the current unit's core ended from outside this many times in a row
  // Weighted failures since the last finished unit or download cycle; a change of unit alone does
  // not reset it.
  uint32_t errorCount = 0;
  bool deleteFlag = false;
  // Deletions through deleteAndRefill since the last finished unit or purge. Units deleted for
  // their deadline are not counted.
  uint32_t deletionCount = 0;
  // Download cycles since a core last exited with 100; an exit with 114 leaves the count standing.
  uint32_t failureCycles = 0;
  bool newCore = false;
  bool waitingForRoom = false;  // the back-off runs for a unit kept because its files had no room
};

// Fetches work into a slot; false when the queue is full and nothing could be freed. No unit is
// fetched while the client is paused.
bool fetchWork(LoopState& state, WorkQueue* queue, const WorkLoopOps& ops) {
  SteeringWaitToWork();
  if (QueueNextUnit(queue, &state.index, ops.fetch) != 0) {
    LogLevel(3, "Fatal: Work queue full\n");
    return false;
  }
  // The index may have changed, so the suffix is derived again, and the new unit starts without
  // outside ends. The error count stays, so failures add up across units.
  state.suffix = SlotSuffix(state.index);
  state.outsideEnds = 0;
  return true;
}

// Marks the unit in slot index ACTIVE and as the one a core is running on, so that the autosend
// thread's deadline pass leaves it alone although it reads READY again after any save. false when
// the slot no longer holds a unit to run: the deadline pass deleted it while no core was running.
bool claimCurrentUnit(WorkQueue* queue, uint32_t index) {
  // One lock covers both the status test and the claim, so the deadline pass cannot delete the
  // unit between them. ACTIVE is accepted as well because a unit that is run again may still carry
  // it from its last run.
  QueueLock hold;
  QueueEntry& slot = queue->slots[index];
  if (slot.status != kSlotReady && slot.status != kSlotActive) return false;
  slot.status = kSlotActive;
  QueueSetRunningSlot(index);
  return true;
}

void finishUnit(LoopState& state, WorkQueue* queue, const WorkLoopOps& ops) {
  QueueMarkUnitDone(queue, state.index);
  // Only a result of 0 frees the slot; otherwise the finished unit stays queued for a later
  // attempt. sendAll runs in either case, so other waiting results get their turn too.
  if (ops.sendUnit(queue, state.index) == 0) QueueDeleteUnit(state.index);
  ops.sendAll(queue);
  state.errorCount = 0;
  state.deletionCount = 0;

  ClientSettings& settings = Settings();
  if (settings.pauseAfterUnit) {
    LogLevel(3, "+ Paused after finishing unit\n");
    LogLevel(3, "Press Enter to continue, Ctrl-C to exit...\n");
    char line[kPauseLineSize];
    v3ReadLine(line, sizeof line, kReadLineEcho);
    // Cleared after the wait, so one request pauses the client once and not after each later unit.
    settings.pauseAfterUnit = false;
  }
}

void downloadCycle(LoopState& state, const QueueEntry& slot, const std::string& coreFile,
                   const WorkLoopOps& ops) {
  // Raised before the test, so the sleep first comes in cycle kFailureCyclesBeforeSleep + 1.
  // Sleeping does not reset the counter: until a core exits with 100, each further cycle sleeps
  // again before its download.
  ++state.failureCycles;
  if (state.failureCycles > kFailureCyclesBeforeSleep) {
    LogLevel(3,
             "\nQuillwork will go to sleep for 1 day as there have been %i consecutive Cores executed which "
             "failed to complete a work unit.\n",
             static_cast<int>(kFailureCyclesBeforeSleep));
    LogLevel(3, "(To wake it up early, quit the application and restart it.)\n");
    LogLevel(3, "If problems persist, please visit our website at %s for help.\n", kSiteAddress);
    LogLevel(3, "+ Sleeping...\n\n");
    v3Sleep(kFailureSleepMs);
    LogLevel(3, "Waking.\n");
  }
  LogLevel(3, "- Attempting to download new core...\n");

  const std::string location(QueueEntryCoreLocation(slot));
  RetryBackoffStart(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs);
  for (uint32_t attempt = 1;; ++attempt) {
    if (ops.downloadCore(slot.reply.coreNumber, coreFile.c_str(), location.c_str(), slot.coreLocationFlags) ==
        0) {
      break;
    }
    // Tested before the wait, so the last failed attempt is not followed by a pause: a limit of 3
    // would mean three attempts and two waits.
    if (attempt == kCoreDownloadAttempts) {
      state.deleteFlag = true;
      LogLevel(3, "- Giving up on downloading core, trying new work unit instead\n");
      break;
    }
    LogLevel(3, "+ Core download error (#%d), waiting before retry...\n\n", static_cast<int>(attempt + 1));
    RetryBackoffWait();
  }
  // Reached after giving up as well. Without the reset, the next pass that does not finish a unit
  // would start another download. After giving up, deleteFlag is set, and deleteAndRefill clears
  // newCore again in the same pass.
  state.errorCount = 0;
  state.newCore = true;
}

// Deletes the current unit (or, after too many deletions in a row, every unit) and fetches new work.
bool deleteAndRefill(LoopState& state, WorkQueue* queue, const WorkLoopOps& ops) {
  // The purge comes on the call after the count has reached the limit: with a limit of 2, two
  // units would be deleted singly and the third call would empty the queue.
  if (state.deletionCount == kDeletionsBeforePurge) {
    LogLevel(3, "Too many errors during run. Purging queue.\n");
    QueueDeleteAll(queue);
    state.deletionCount = 0;
  } else {
    LogMessage("Deleting current work unit & continuing...\n");
    QueueDeleteUnit(state.index);
    ++state.deletionCount;
  }
  // Both flags speak of the unit just deleted; left set, they would condemn the next one.
  state.deleteFlag = false;
  state.newCore = false;
  ops.sendAll(queue);
  return fetchWork(state, queue, ops);
}

// A core that could not write its files while the work directory cannot take a unit's files has not
// failed its unit: the unit stays READY and the loop waits with the back-off before running it again.
// false when the directory has room (the unit's files are at fault).
bool keepUnitWithoutRoom(LoopState& state, WorkQueue* queue) {
  const int room = v3DirProbeSpace(kWorkDirectory, kLargestUnitBytes);
  if (room == 0) {
    state.waitingForRoom = false;
    return false;
  }
  LogLevel(
      3,
      "- The work directory %s cannot take a unit's files (%s). Keeping the unit and waiting before retry\n",
      kWorkDirectory, v3FileErrorText(room));
  {
    QueueLock hold;
    // READY lets claimCurrentUnit take the same slot again in the next pass.
    queue->slots[state.index].status = kSlotReady;
  }
  // The back-off starts only at the first failure of a series. Starting it on each pass would
  // throw away the progress of the earlier waits.
  if (!state.waitingForRoom) RetryBackoffStart(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs);
  state.waitingForRoom = true;
  RetryBackoffWait();
  return true;
}

enum class Reaction { kGoOn, kFinished, kEndClient, kStopped };

// A core stopped by another process has not failed its unit: the unit runs again from its
// checkpoint and the error count stays, up to kOutsideEndsResumed times in a row. false for any
// other end, which the exit code's row then handles.
bool resumeAfterOutsideEnd(LoopState& state) {
  // An end that is not an outside signal breaks the series, so only consecutive ones count towards
  // kOutsideEndsResumed.
  if (state.endSignal == 0 || !SignalComesFromOutside(state.endSignal)) {
    state.outsideEnds = 0;
    return false;
  }
  const char* name = SignalName(state.endSignal);
  ++state.outsideEnds;
  if (state.outsideEnds > kOutsideEndsResumed) {
    LogLevel(3, "- Core ended by %s (signal %d) from outside %u times in a row\n", name,
             static_cast<int>(state.endSignal), state.outsideEnds);
    // The series starts afresh, and false sends this end on to the exit code's row in react.
    state.outsideEnds = 0;
    return false;
  }
  LogLevel(3, "+ Core ended by %s (signal %d) from outside; running the unit again from its checkpoint\n",
           name, static_cast<int>(state.endSignal));
  return true;
}

// Turns one core end into a Reaction. Outside signals are looked at first, because their exit
// codes would otherwise reach the default row and cost the unit. Most rows only set counters or
// deleteFlag and leave the download or deletion to the loop; finished units and passed deadlines
// are dealt with here at once.
Reaction react(LoopState& state, WorkQueue* queue, const QueueEntry& slot, const WorkLoopOps& ops) {
  if (resumeAfterOutsideEnd(state)) return Reaction::kGoOn;
  switch (state.exitCode) {
    case kExitRestart:
      LogLevel(3, "+ Restarting core (settings changed) \n");
      // The next command line is built with this request in place and gets " -notermcheck", which
      // clears it again.
      TheRunningCore().restartRequested = true;
      return Reaction::kGoOn;
    case kExitStartFailed: {
      const std::string name = v3VisibleText(QueueEntryCoreName(slot));
      LogLevel(3, "+ Error starting %s core.\n", name.empty() ? "Quillwork" : name.c_str());
      state.errorCount += kMinorFailure;
      return Reaction::kGoOn;
    }
    case kExitFinished:
      LogLevel(3, "Sending work to server\n");
      state.failureCycles = 0;
      {
        QueueLock hold;
        // Set before finishUnit, so the mark is in the slot when the result is sent. The row for
        // 114 sends its result without it.
        queue->slots[state.index].completedNormally = 1;
      }
      finishUnit(state, queue, ops);
      return Reaction::kFinished;
    case kExitFinishedOther:
      LogLevel(3, "Sending work to server\n");
      finishUnit(state, queue, ops);
      return Reaction::kFinished;
    case kExitSpecial:
      LogLevel(3, "Core internal error: SPECIAL_EXIT\n");
      state.errorCount += kMinorFailure;
      return Reaction::kGoOn;
    case kExitInterrupted: {
      // The deadline flag takes precedence over the run window, and only when neither applies does
      // the interrupt count as the user's shutdown request.
      const bool forWindow = SteeringStoppedCoreForWindow();
      if (!TheRunningCore().deadlineInterrupt && forWindow) {
        LogLevel(3, "+ Schedule: the core stopped for the closed run window; the unit is kept\n");
        return Reaction::kGoOn;
      }
      if (!TheRunningCore().deadlineInterrupt) {
        LogLevel(3, "+ Shutdown requested by user. Exiting.");
        return Reaction::kEndClient;
      }
      // The flag is also set when the core was killed for outgrowing its work directory limit, so
      // that unit is deleted here too. The deletion bypasses deleteAndRefill and so does not bring
      // a purge nearer.
      QueueDeleteUnit(state.index);
      if (!fetchWork(state, queue, ops)) return Reaction::kStopped;
      TheRunningCore().deadlineInterrupt = false;
      return Reaction::kGoOn;
    }
    case kExitOutOfDate:
      LogLevel(3, "+ Core out of date. Auto updating...\n");
      // A core that is still out of date after a download would fail the same way again, so the
      // unit is given up. The first time, only the error count rises.
      if (state.newCore) {
        state.deleteFlag = true;
        LogLevel(3, "New core downloaded for this work unit, but still out of date.\n");
      }
      state.errorCount += kCoreFailure;
      return Reaction::kGoOn;
    case kExitUnknownFormat:
      LogLevel(3, "+ The core could not recognize the format of the provided work file.\n");
      state.deleteFlag = true;
      return Reaction::kGoOn;
    case kExitNotValidated:
      LogLevel(3, "+ The core could not validate the current work unit for processing.\n");
      state.deleteFlag = true;
      return Reaction::kGoOn;
    case kExitCorrupt:
      LogLevel(3, "+ Work unit files corrupt\n");
      LogLevel(3, "Possibly received incorrectly.\n");
      state.deleteFlag = true;
      return Reaction::kGoOn;
    case kExitBadArguments:
      LogLevel(3, "Client internal error: Core did not recognize client arguments.\n");
      state.errorCount += kMinorFailure;
      return Reaction::kGoOn;
    case kExitFilesMissing:
      LogLevel(3, "The core could not find the work files specified. Removing from queue\n");
      state.deleteFlag = true;
      return Reaction::kGoOn;
    case kExitFileError:
      LogLevel(3, "Error opening or reading from a file.\n");
      // A full work directory is ruled out first; only when there is room are the unit's own files
      // blamed and the unit deleted.
      if (keepUnitWithoutRoom(state, queue)) return Reaction::kGoOn;
      state.deleteFlag = true;
      return Reaction::kGoOn;
    case kExitCoreMissing:
      LogLevel(3, "- Core is not present or corrupted.\n");
      state.errorCount += kCoreFailure;
      return Reaction::kGoOn;
    default:
      // Signal ends that are not resumed arrive here as 128 + n: signal 9 gives 137 and is logged
      // as 0x89. The unit is deleted after a single such end.
      LogLevel(3, "Client-core communications error: ERROR 0x%x\n", state.exitCode);
      state.errorCount += kMinorFailure;
      state.deleteFlag = true;
      return Reaction::kGoOn;
  }
}

// Carries out one command-line request. A failure is only logged, and the client ends in either
// case.
WorkLoopEnd singleOperation(const ClientRun& run, WorkQueue* queue, const WorkLoopOps& ops) {
  switch (run.mode) {
    case kModeQueueInfo:
      LogLevel(3, "Queue Status:\n");
      QueuePrint(queue);
      break;
    case kModeDelete:
      LogLevel(3, "Deleting work unit #%u from work queue...\n", run.unit);
      if (QueueDeleteUnit(run.unit) == -1) LogLevel(3, "- Failed to delete the requested work unit\n");
      break;
    case kModeSend:
      LogLevel(3, "Attempting to return result(s) to server...\n");
      // The value 1 asks for all results; with any other value, sendIndex names the single slot to
      // send.
      if (run.unit == 1) {
        if (ops.sendAll(queue) == -1) LogLevel(3, "- Failed to send all units to server\n");
      } else if (ops.sendUnit(queue, run.sendIndex) == -1) {
        LogLevel(3, "- Failed to send unit %02d to server\n", static_cast<int>(run.sendIndex));
      }
      break;
    default:
      break;
  }
  return WorkLoopEnd::kEndClient;
}

}  // namespace

// Returns kStopped when no slot could be had for new work, and kEndClient after a one-shot mode, a
// user's interrupt or a requested finish.
WorkLoopEnd RunWorkLoop(const ClientRun& run, const WorkLoopOps& ops) {
  WorkQueue* queue = QueueImage();
  LoopState state;
  {
    QueueLock hold;
    state.index = queue->current;
    // The stored index is used to address the slots, so a value at or past kQueueSlotCount would
    // reach outside them. The one-shot modes get the corrected queue too.
    if (state.index >= kQueueSlotCount) {
      LogLevel(6, "- Bad Index stored in Work Queue. Has been reset to zero.\n");
      state.index = 0;
      queue->current = 0;
    }
  }
  if (run.mode == kModeQueueInfo || run.mode == kModeDelete || run.mode == kModeSend) {
    return singleOperation(run, queue, ops);
  }

  // Runs before the status test below, so a current unit that has expired is replaced instead of
  // started.
  QueueCheckDeadlines(queue);
  if (ops.startAutosend(queue) != 0) {
    LogLevel(3, "Warning: Could not start work queue send thread\n");
    // Without the thread, waiting results are sent once here and later after each finished or
    // deleted unit.
    ops.sendAll(queue);
  }
  if (QueueSnapshotSlot(queue, state.index).status != kSlotReady && !fetchWork(state, queue, ops)) {
    return WorkLoopEnd::kStopped;
  }
  // Needed when the current slot was READY already, since fetchWork did not run and the suffix is
  // still empty.
  state.suffix = SlotSuffix(state.index);

  for (;;) {
    RetryOwedSavesWhenDue(queue);
    // Waiting comes before the claim, so a unit held back by a pause is not marked as running and
    // stays open to the deadline pass.
    SteeringWaitToWork();
    // Each fetch may choose another slot, and the new unit has to be claimed like the old one
    // before its core may run.
    while (!claimCurrentUnit(queue, state.index)) {
      if (!fetchWork(state, queue, ops)) return WorkLoopEnd::kStopped;
    }
    LogRotateIfFull();
    LogLevel(3, "\n");
    LogLevel(3, "+ Processing work unit\n");
    // A copy, because the slot can be emptied or refilled once the claim ends, while react and
    // downloadCycle still need the data of the unit that ran.
    const QueueEntry slot = QueueSnapshotSlot(queue, state.index);
    const std::string coreFile = CoreFileName(slot.reply.coreNumber);
    LogLevel(3, "Core required: %s\n", coreFile.c_str());
    if (FileHasData(coreFile.c_str()) == 0) {
      LogLevel(3, "Core found.\n");
      const CoreEnd end = ops.runCore(coreFile.c_str(), kWorkDirectory, state.suffix.c_str(), false);
      state.exitCode = end.exitCode;
      state.endSignal = end.signal;
      LogLevel(3, "CoreStatus = %X (%d)\n", state.exitCode, static_cast<int>(state.exitCode));
    } else {
      LogLevel(3, "Core not found.\n");
      state.exitCode = kExitCoreMissing;
      state.endSignal = 0;
    }
    // Given back on both paths, also when no core was found; otherwise the deadline pass would go
    // on sparing a slot on which nothing runs.
    QueueSetRunningSlot(kNoRunningSlot);

    // Any other end breaks the series of file errors, so the next shortage of room starts its
    // back-off from the beginning.
    if (state.exitCode != kExitFileError) state.waitingForRoom = false;
    const Reaction reaction = react(state, queue, slot, ops);
    if (reaction == Reaction::kEndClient) return WorkLoopEnd::kEndClient;
    if (reaction == Reaction::kStopped) return WorkLoopEnd::kStopped;
    if (reaction == Reaction::kFinished) {
      if (SteeringFinishing()) {
        LogLevel(3, "+ Steering: the unit is finished and its result sent; shutting down as asked\n");
        return WorkLoopEnd::kEndClient;
      }
      if (!fetchWork(state, queue, ops)) return WorkLoopEnd::kStopped;
    } else if (state.errorCount >= kCoreErrorLimit) {
      // Comes before the deleteFlag test, so a unit whose core could not be downloaded is replaced
      // in this same pass.
      downloadCycle(state, slot, coreFile, ops);
    }
    if (state.deleteFlag && !deleteAndRefill(state, queue, ops)) return WorkLoopEnd::kStopped;
    // Keeps a core that fails at once from being restarted in a tight loop. Only a restart and an
    // exit with 100 go on without the pause; 114 waits although its unit is finished.
    if (state.exitCode != kExitRestart && state.exitCode != kExitFinished) v3Sleep(kPassPauseMs);
  }
}
