#include "base/thread.h"

#include <atomic>
#include <cstdio>

#include "base/env.h"
#include "base/platform/threads.h"

namespace {

// The hooks v3Exit runs. A slot is reserved by the counter before its hook is stored, so v3Exit skips
// a slot whose hook is not there yet.
std::atomic<v3ExitHook> exitHooks[kExitHookMax];
std::atomic<uint32_t> exitHookCount{0};
std::atomic<bool> exitStarted{false};
thread_local bool exitingOnThisThread = false;

// How long a second caller of v3Exit waits between looks while the first ends the process.
constexpr uint64_t kExitWaitMs = 1000;

}  // namespace

int v3ThreadStart(uint64_t* threadId, v3ThreadFunction function, void* argument, uint64_t stackSize) {
  if (threadId == nullptr) return -1;
  *threadId = 0;
  if (function == nullptr) return -1;
  if (stackSize < kThreadStackMinimum) stackSize = kThreadStackMinimum;
  uint64_t id = 0;
  if (SysThreadStart(&id, function, argument, stackSize) != 0) return -1;
  *threadId = id;
  return 0;
}

int v3Sleep(uint64_t milliseconds) {
  CurrentEnv().SleepMs(milliseconds);
  return 0;
}

uint64_t v3GetPid() { return SysGetPid(); }

int v3AtExit(v3ExitHook hook) {
  if (hook == nullptr) return -1;
  uint32_t slot = exitHookCount.fetch_add(1);
  if (slot >= kExitHookMax) {
    exitHookCount.fetch_sub(1);
    return -1;
  }
  exitHooks[slot].store(hook);
  return 0;
}

void v3Exit(int32_t status) {
  if (exitingOnThisThread) SysExitNow(status);
  exitingOnThisThread = true;
  if (exitStarted.exchange(true)) {
    for (;;) SysSleepMs(kExitWaitMs);
  }
  uint32_t count = exitHookCount.load();
  if (count > kExitHookMax) count = kExitHookMax;
  for (uint32_t i = count; i > 0; --i) {
    v3ExitHook hook = exitHooks[i - 1].load();
    if (hook != nullptr) hook();
  }
  std::fflush(nullptr);
  SysExitNow(status);
}
