/*
 * Turns four termination signals into plain calls of one handler on a dedicated thread. Installing
 * stores the handler, blocks the signals in the calling thread and then starts the thread, which
 * inherits that mask and loops in sigwait.
 */
#include "base/platform/console_events.h"

#include <pthread.h>
#include <signal.h>

#include "base/thread.h"

namespace {

// Stack asked for the waiting thread (raised by the thread layer to its safe minimum).
constexpr uint64_t kConsoleThreadStack = 4096;

v3ConsoleHandler installedHandler = nullptr;

sigset_t consoleSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

int eventOf(int signal) {
  switch (signal) {
    case SIGINT:
      return kConsoleCtrlC;
    case SIGQUIT:
      return kConsoleBreak;
    case SIGHUP:
      return kConsoleLogoff;
    // SIGTERM is the one signal of the set without a case of its own.
    default:
      return kConsoleShutdown;
  }
}

void waitForConsoleSignals(void*) {
  const sigset_t set = consoleSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) == 0) installedHandler(eventOf(signal));
  }
}

}  // namespace

int v3ConsoleHandlerInstall(v3ConsoleHandler handler) {
  if (handler == nullptr) return -1;
  // Stored before the thread starts, because the loop calls it without a null test.
  installedHandler = handler;
  const sigset_t set = consoleSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  uint64_t threadId = 0;
  return v3ThreadStart(&threadId, waitForConsoleSignals, nullptr, kConsoleThreadStack);
}
