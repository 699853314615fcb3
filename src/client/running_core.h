#pragma once

// The record of the core that the client thread is running, and the two flags that pass a request
// from one run of a core to the next. Process-wide; single words, so that the signal handler and the
// core output thread can read them while the client thread writes them.

#include <atomic>
#include <cstdint>

struct RunningCore {
  std::atomic<bool> running{false};  // a core started by the client thread has not yet ended
  std::atomic<uint64_t> pid{0};      // its process id while running
  // Set by the main loop on exit code 98: the next start gets " -notermcheck". Cleared when used.
  std::atomic<bool> restartRequested{false};
  // Set when the unit's deadline passed while its core ran and the core was told to stop (once per
  // run); the main loop reads and clears it when the core ends with 102.
  std::atomic<bool> deadlineInterrupt{false};
  // The output thread of the client thread's run still copies the core's log into the client's
  // log: set before it starts, cleared by it once it has copied the last line.
  std::atomic<bool> outputCopying{false};
};

RunningCore& TheRunningCore();
