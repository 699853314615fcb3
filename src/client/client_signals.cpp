#include "client/client_signals.h"

#include "base/platform/console_events.h"
#include "base/signal.h"
#include "base/thread.h"
#include "client/running_core.h"
#include "config/client_settings.h"
#include "log/log.h"

void ClientSignalHandler(int32_t signal) {
  if (signal == kSignalTerminate) {
    LogLevel(6, "***** Got an Activate signal (%u) from OS\n", static_cast<uint32_t>(signal));
  } else {
    LogLevel(6, "***** Got a SIGTERM signal (%u) from OS\n", static_cast<uint32_t>(signal));
  }
  StopCore();
  LogWrite("\nQuillwork Client Shutdown.\n");
  LogClose();
  v3Exit(0);
}

void ConsoleEventHandler(int event) {
  if (event == kConsoleLogoff && Settings().serviceMode) return;
  ClientSignalHandler(kSignalInterrupt);
}

int StopCore() {
  const RunningCore& core = TheRunningCore();
  if (!core.running) return 0;
  return v3ProcessSignal(core.pid, kSignalInterrupt);
}

void ClientSelfStop() { ClientSignalHandler(kSignalInterrupt); }
