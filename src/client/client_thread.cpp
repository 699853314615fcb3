/*
 * Connects the work loop to its real operations and runs it on the client thread. Signal handlers
 * come first, then steering for the modes that need it, then the loop, whose result decides
 * whether the process ends.
 */
#include "client/client_thread.h"

#include "base/signal.h"
#include "base/thread.h"
#include "client/client_signals.h"
#include "client/core_runner.h"
#include "client/steering.h"
#include "core/core_download.h"
#include "log/log.h"
#include "net/result_return.h"
#include "net/work_exchange.h"

namespace {

// Stack asked for the autosend thread (raised by the thread layer to its safe minimum).
constexpr uint64_t kAutosendStack = 4096;

// Adapts the typed queue to the thread layer's void pointer; the queue must outlive the detached
// thread.
void autosendBody(void* queue) { AutosendThread(static_cast<WorkQueue*>(queue)); }

int startAutosendThread(WorkQueue* queue) {
  uint64_t threadId = 0;
  return v3ThreadStart(&threadId, autosendBody, queue, kAutosendStack);
}

}  // namespace

WorkLoopOps ClientWorkLoopOps() {
  return WorkLoopOps{FetchWorkUnit,       SendFinishedUnit, SendAllFinished,
                     startAutosendThread, DownloadCore,     RunCore};
}

void MainWorkLoop(void* argument) {
  const ClientRun& run = *static_cast<const ClientRun*>(argument);
  if (v3SignalInstall(kSignalTerminate, ClientSignalHandler) != 0 ||
      v3SignalInstall(kSignalInterrupt, ClientSignalHandler) != 0) {
    LogLevel(3, "Signal registration failed\n");
    // This call does not return, so no work starts without both handlers.
    ClientSelfStop();
  }
  if (run.mode == kModeNormal || run.mode == kModeConfigure) SteeringBegin();
  if (RunWorkLoop(run, ClientWorkLoopOps()) == WorkLoopEnd::kEndClient) ClientSelfStop();
}
