#pragma once
// An Env for tests: a clock that moves only when told to or when something sleeps, and scripted child
// processes. Safe to use from several threads. The monotonic clock moves with every sleep and
// AdvanceMs, never with SetNow, which stands for the system's clock being set.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/signal.h"
#include "base/time_value.h"

class FakeEnv : public Env {
 public:
  // How one scripted process behaves: it reads as still running for runningPolls calls of
  // ProcessExitCode, then as ended with exitCode (by endSignal when not 0). Signal 2 ends it with
  // interruptExitCode (0: it ignores signal 2); a kill ends it with kProcessKilledCode by the
  // system's kill signal. Either is seen at the next poll.
  struct Script {
    uint32_t exitCode = 0;
    uint32_t runningPolls = 0;
    bool startFails = false;  // StartProcess gives -1 (the command line is still recorded)
    uint32_t interruptExitCode = 0;
    int32_t endSignal = 0;
  };

  // One signal as SignalProcess received it, with the clock's time then.
  struct Signal {
    uint64_t pid;
    int32_t signal;
    v3Time at;
  };

  // Starts at start (default: the v3Time epoch).
  explicit FakeEnv(v3Time start = v3Time{0, 0}) : now_(start) {}

  // Returns the clock's time, then calls the read hook (outside the lock).
  v3Time Now() override {
    std::function<void()> hook;
    v3Time now;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      now = now_;
      hook = onRead_;
    }
    if (hook) hook();
    return now;
  }

  uint64_t MonotonicMs() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return monotonicMs_;
  }

  // Records the sleep, advances the clock by ms, then calls the sleep hook (outside the lock).
  void SleepMs(uint64_t ms) override {
    std::function<void(uint64_t)> hook;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      sleeps_.push_back(ms);
      now_ = v3TimeAddMs(now_, ms);
      monotonicMs_ += ms;
      hook = onSleep_;
    }
    if (hook) hook(ms);
  }

  using Env::StartProcess;
  // Takes the next script; with none queued the start fails with -1. The command line is recorded
  // either way (and whether a confinement plan came with it), and the start hook sees it before the
  // pid is handed out.
  int StartProcess(const char* commandLine, uint64_t* pid, ConfinementPlan* plan) override {
    std::function<void(const std::string&)> hook;
    Script script;
    bool scripted = false;
    std::string line = commandLine != nullptr ? commandLine : "";
    {
      std::lock_guard<std::mutex> hold(mutex_);
      commandLines_.push_back(line);
      confined_.push_back(plan != nullptr);
      if (!scripts_.empty()) {
        script = scripts_.front();
        scripts_.pop_front();
        scripted = true;
      }
      hook = onStart_;
    }
    if (hook) hook(line);
    if (pid == nullptr || !scripted || script.startFails) {
      if (pid != nullptr) *pid = 0;
      return -1;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    uint64_t id = nextPid_++;
    processes_.push_back({id, script});
    *pid = id;
    return 0;
  }

  uint32_t ProcessExitCode(uint64_t pid) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++polls_;
    for (auto& [id, script] : processes_) {
      if (id != pid) continue;
      if (script.runningPolls > 0) {
        --script.runningPolls;
        return kProcessStillActive;
      }
      return script.exitCode;
    }
    return kProcessUnknown;
  }

  int32_t ProcessEndSignal(uint64_t pid) override {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [id, script] : processes_) {
      if (id == pid) return script.runningPolls > 0 ? 0 : script.endSignal;
    }
    return 0;
  }

  // Records the signal. A process it started and that still runs reacts as its script says; -1 for
  // any other id (nothing real is ever signalled).
  int SignalProcess(uint64_t pid, int32_t signal) override {
    std::lock_guard<std::mutex> hold(mutex_);
    signals_.push_back({pid, signal, now_});
    for (auto& [id, script] : processes_) {
      if (id != pid || script.runningPolls == 0) continue;
      if (signal == kSignalKill) {
        script.runningPolls = 0;
        script.exitCode = kProcessKilledCode;
        script.endSignal = kSystemKillSignal;
      } else if (signal == kSignalInterrupt && script.interruptExitCode != 0) {
        script.runningPolls = 0;
        script.exitCode = script.interruptExitCode;
        script.endSignal = 0;
      }
      return 0;
    }
    return -1;
  }

  // Script the next process to start.
  void QueueProcess(uint32_t exitCode, uint32_t runningPolls = 0) {
    QueueScript({exitCode, runningPolls, false, 0, 0});
  }
  void QueueStartFailure() { QueueScript({0, 0, true, 0, 0}); }
  void QueueScript(const Script& script) {
    std::lock_guard<std::mutex> hold(mutex_);
    scripts_.push_back(script);
  }

  void SetNow(v3Time t) {
    std::lock_guard<std::mutex> hold(mutex_);
    now_ = t;
  }
  void AdvanceMs(uint64_t ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    now_ = v3TimeAddMs(now_, ms);
    monotonicMs_ += ms;
  }

  // Called after every sleep with its length (for instance to end a loop that would sleep for ever).
  void SetSleepHook(std::function<void(uint64_t)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    onSleep_ = std::move(hook);
  }
  // Called after every reading of Now() (for instance to set the clock while something is timed).
  void SetReadHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    onRead_ = std::move(hook);
  }
  // Called on every start with the command line (for instance to write the files a core would).
  void SetStartHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    onStart_ = std::move(hook);
  }

  std::vector<uint64_t> Sleeps() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sleeps_;
  }
  std::vector<std::string> CommandLines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return commandLines_;
  }
  // For each start, whether it came with a confinement plan.
  std::vector<bool> ConfinedStarts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return confined_;
  }
  std::vector<Signal> Signals() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return signals_;
  }
  uint64_t Polls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return polls_;
  }
  // Sum of every recorded sleep.
  uint64_t TotalSleptMs() const {
    std::lock_guard<std::mutex> hold(mutex_);
    uint64_t total = 0;
    for (uint64_t ms : sleeps_) total += ms;
    return total;
  }

 private:
  // Fake ids start well away from 0 so that a forgotten id never looks like a real one.
  static constexpr uint64_t kFirstFakePid = 40000;

  mutable std::mutex mutex_;
  v3Time now_;
  uint64_t monotonicMs_ = 0;
  std::vector<uint64_t> sleeps_;
  std::vector<std::string> commandLines_;
  std::vector<bool> confined_;
  std::vector<Signal> signals_;
  std::deque<Script> scripts_;
  std::vector<std::pair<uint64_t, Script>> processes_;
  uint64_t nextPid_ = kFirstFakePid;
  uint64_t polls_ = 0;
  std::function<void(uint64_t)> onSleep_;
  std::function<void()> onRead_;
  std::function<void(const std::string&)> onStart_;
};
