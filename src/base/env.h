#pragma once
// The replaceable system interface: the clock, sleeping and child processes. Logic that must be
// testable without waiting (the main loop, back-off, deadlines, core supervision) reaches the system
// only through CurrentEnv(); tests install a FakeEnv (base/fake_env.h).
#include <cstdint>

#include "base/time_value.h"

struct ConfinementPlan;

// What ProcessExitCode reports for a process that is still running.
inline constexpr uint32_t kProcessStillActive = 259;
// Added to the signal number for a process that was ended by a signal.
inline constexpr uint32_t kProcessSignalBase = 128;
// What ProcessExitCode reports for an id that is not a child started through StartProcess.
inline constexpr uint32_t kProcessUnknown = 0xFFFFFFFFu;
// The system's kill signal, which SignalProcess with kSignalKill sends.
inline constexpr int32_t kSystemKillSignal = 9;
// What ProcessExitCode reports for a process ended by SignalProcess with kSignalKill.
inline constexpr uint32_t kProcessKilledCode = kProcessSignalBase + kSystemKillSignal;

class Env {
 public:
  virtual ~Env() = default;
  // Current UTC time; v3TimeNow reads this. It is a date: it may jump either way when the system's
  // clock is set.
  virtual v3Time Now() = 0;
  // Milliseconds of a clock that only moves forward, from an arbitrary start; v3MonotonicMs reads
  // this. Intervals (retry timers) are measured on it, never on Now().
  virtual uint64_t MonotonicMs() = 0;
  // v3Sleep goes through this.
  virtual void SleepMs(uint64_t ms) = 0;
  // Starts a process from a command line (split at blanks and line feeds into argv; the first word
  // names the executable, run as "./" + word when it has no '/'), at the lowest priority, in a new
  // session, standard handles inherited. With a confinement plan (base/platform/core_confinement.h)
  // the process is confined by it and gets its environment; the plan receives what the start could
  // not do. 0 and the pid, or -1 (also when the executable cannot be run).
  virtual int StartProcess(const char* commandLine, uint64_t* pid, ConfinementPlan* plan) = 0;
  int StartProcess(const char* commandLine, uint64_t* pid) { return StartProcess(commandLine, pid, nullptr); }
  // kProcessStillActive while the process runs; its exit status once it has ended (128 + n when
  // killed by signal n), the same on every later call; kProcessUnknown for an id it never started.
  // The named semaphores of a process ended by a signal are removed as its end is first seen.
  virtual uint32_t ProcessExitCode(uint64_t pid) = 0;
  // The number of the signal that ended process pid, once ProcessExitCode has seen it end; 0 while
  // it runs, when it exited by itself (even with a code above 128) and for an id it never started.
  virtual int32_t ProcessEndSignal(uint64_t pid) = 0;
  // Signals process pid as v3ProcessSignal does (base/signal.h): kSignalInterrupt or
  // kSignalTerminate through its named semaphores, kSignalKill ends it at once. 0 or -1.
  virtual int SignalProcess(uint64_t pid, int32_t signal) = 0;
};

// Whether a process ended by the system's signal number signal was stopped by another process (a
// kill, terminate, interrupt or hang-up: an administrator, the out-of-memory killer) rather than by
// a fault of its own or a limit it reached.
bool SignalComesFromOutside(int32_t signal);
// The system's name of the signal ("SIGKILL"), or nullptr when it has none here.
const char* SignalName(int32_t signal);

// The real system unless a test replaced it.
Env& CurrentEnv();
// Installs env for the whole process; nullptr restores the real system. The caller keeps env alive
// until it is replaced.
void SetCurrentEnv(Env* env);
// The real system's Env, whatever is installed.
Env& RealEnv();

// Replaces the current Env for a scope and restores the previous one afterwards (tests).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};
