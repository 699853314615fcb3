#include "client/client_signals.h"

#include <atomic>

#include "base/env.h"
#include "base/platform/console_events.h"
#include "base/signal.h"
#include "base/thread.h"
#include "client/control_server.h"
#include "client/core_freezer.h"
#include "client/running_core.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "steer/state_publisher.h"

namespace {

// How often the service-mode shutdown looks whether the stopped core has ended.
constexpr uint64_t kStoppedCorePollMs = 100;
// How long a second caller of the shutdown sleeps at a time while the first one ends the process.
constexpr uint64_t kShutdownInProgressSleepMs = 1000;

std::atomic<bool> shutdownStarted{false};

}  // namespace

// Start-up sets the flag while the console-event thread may already handle an event.
bool InServiceMode() { return std::atomic_ref<bool>(Settings().serviceMode).load(); }

void ClientSignalHandler(int32_t signal) {
  // The main loop ends the client when its stopped core reports the stop, which happens while a
  // service-mode shutdown still waits for that core: that shutdown finishes the job.
  if (shutdownStarted.exchange(true)) {
    for (;;) v3Sleep(kShutdownInProgressSleepMs);
  }
  if (signal == kSignalTerminate) {
    LogLevel(6, "***** Got an Activate signal (%u) from OS\n", static_cast<uint32_t>(signal));
  } else {
    LogLevel(6, "***** Got a SIGTERM signal (%u) from OS\n", static_cast<uint32_t>(signal));
  }
  // Stopped during the first-run dialogue, before its first answer: the next start asks again.
  ForgetUnansweredDefaults();
  StopCore();
  if (InServiceMode()) WaitForStoppedCore(kServiceCoreStopWaitMs);
  ControlServerEnd();
  StateWithdraw();
  LogWrite("\nQuillwork Client Shutdown.\n");
  LogClose();
  v3Exit(0);
}

void ConsoleEventHandler(int event) {
  if (event == kConsoleLogoff && InServiceMode()) return;
  ClientSignalHandler(kSignalInterrupt);
}

int StopCore() {
  const RunningCore& core = TheRunningCore();
  if (!core.running) return 0;
  CoreThawForInterrupt();
  return v3ProcessSignal(core.pid, kSignalInterrupt);
}

void ClientSelfStop() { ClientSignalHandler(kSignalInterrupt); }

bool WaitForStoppedCore(uint64_t boundMs) {
  const RunningCore& core = TheRunningCore();
  Env& env = CurrentEnv();
  for (uint64_t waited = 0;; waited += kStoppedCorePollMs) {
    const uint64_t pid = core.pid;
    const bool ended = !core.running || pid == 0 || env.ProcessExitCode(pid) != kProcessStillActive;
    // The core's last lines (its final checkpoint, its stop) are still on their way into the log.
    if (ended && !core.outputCopying) return true;
    if (waited >= boundMs) return ended;
    v3Sleep(kStoppedCorePollMs);
  }
}
