/*
 * Forwards the clock, sleeping and child-process calls to the platform layer, and keeps one
 * process-wide atomic pointer that selects the Env callers get. A null pointer stands for the real
 * system, so CurrentEnv works before anything is installed.
 */
#include "base/env.h"

#include <atomic>

#include "base/platform/process.h"
#include "base/platform/system_clock.h"
#include "base/platform/threads.h"
#include "base/signal.h"
#include "base/time_value.h"

namespace {

class SystemEnv : public Env {
 public:
  v3Time Now() override { return v3SystemTimeNow(); }
  uint64_t MonotonicMs() override { return ReadSteadyClockMs(); }
  void SleepMs(uint64_t ms) override { SysSleepMs(ms); }
  int StartProcess(const char* commandLine, uint64_t* pid, ConfinementPlan* plan) override {
    return SysProcessStart(commandLine, pid, plan);
  }
  // A core killed by a signal could not remove its named semaphores: they go as it is reaped.
  uint32_t ProcessExitCode(uint64_t pid) override { return SysProcessExitCode(pid, v3SignalRemoveNames); }
  int32_t ProcessEndSignal(uint64_t pid) override {
    int32_t signal = 0;
    // This call may be the first to see the process end, so it passes the same name removal as
    // ProcessExitCode.
    const uint32_t code = SysProcessExitCode(pid, v3SignalRemoveNames, &signal);
    return code == kProcessStillActive ? 0 : signal;
  }
  int SignalProcess(uint64_t pid, int32_t signal) override { return v3ProcessSignal(pid, signal); }
};

std::atomic<Env*> installed{nullptr};

}  // namespace

bool SignalComesFromOutside(int32_t signal) { return SysSignalComesFromOutside(signal); }

const char* SignalName(int32_t signal) { return SysSignalName(signal); }

Env& RealEnv() {
  // Never destroyed: threads may still be using it while the process ends.
  static SystemEnv* real = new SystemEnv();
  return *real;
}

Env& CurrentEnv() {
  // Acquire pairs with the release store in SetCurrentEnv, so a thread that sees the pointer also
  // sees the Env's construction.
  Env* env = installed.load(std::memory_order_acquire);
  return env != nullptr ? *env : RealEnv();
}

void SetCurrentEnv(Env* env) { installed.store(env, std::memory_order_release); }

// Saves the raw pointer, null included. Scopes must end in reverse order, or a replaced Env comes
// back.
ScopedEnv::ScopedEnv(Env* env) : previous_(installed.load(std::memory_order_acquire)) { SetCurrentEnv(env); }

ScopedEnv::~ScopedEnv() { SetCurrentEnv(previous_); }
