#include "client/core_freezer.h"

#include <mutex>

#include "base/platform/process_group.h"
#include "client/running_core.h"

namespace {

std::mutex freezeLock;
uint32_t holders = 0;       // guarded by freezeLock
int64_t frozenPid = 0;      // the core whose group is stopped now, 0 when none
int64_t thawedForGood = 0;  // the core that was thawed for an interrupt
GroupSignalCall stopCall = SysProcessGroupStop;
GroupSignalCall continueCall = SysProcessGroupContinue;

// The running core's id, 0 when none runs. A core runs in a session of its own, so its group has
// its id.
int64_t runningCore() {
  const RunningCore& core = TheRunningCore();
  return core.running ? static_cast<int64_t>(core.pid.load()) : 0;
}

void enforceLocked() {
  const int64_t pid = runningCore();
  if (frozenPid != 0 && frozenPid != pid) frozenPid = 0;  // that core has ended
  const bool wanted = holders != 0 && pid != 0 && pid != thawedForGood;
  if (wanted && frozenPid == 0) {
    if (stopCall(pid) == 0) frozenPid = pid;
  } else if (!wanted && frozenPid != 0) {
    continueCall(frozenPid);
    frozenPid = 0;
  }
}

}  // namespace

void CoreFreezeHold(uint32_t holder, bool hold) {
  std::lock_guard<std::mutex> guard(freezeLock);
  holders = hold ? (holders | holder) : (holders & ~holder);
  enforceLocked();
}

void CoreFreezeEnforce() {
  std::lock_guard<std::mutex> guard(freezeLock);
  enforceLocked();
}

void CoreThawForInterrupt() {
  std::lock_guard<std::mutex> guard(freezeLock);
  const int64_t pid = runningCore();
  if (pid == 0) return;
  thawedForGood = pid;
  // Continued even when this owner did not stop it: whoever froze the core, it must run to stop.
  continueCall(pid);
  frozenPid = 0;
}

uint32_t CoreFreezeHolders() {
  std::lock_guard<std::mutex> guard(freezeLock);
  return holders;
}

bool CoreFrozen() {
  std::lock_guard<std::mutex> guard(freezeLock);
  return frozenPid != 0 && frozenPid == runningCore();
}

void SetCoreFreezeCalls(GroupSignalCall stop, GroupSignalCall resume) {
  std::lock_guard<std::mutex> guard(freezeLock);
  stopCall = stop != nullptr ? stop : SysProcessGroupStop;
  continueCall = resume != nullptr ? resume : SysProcessGroupContinue;
}
