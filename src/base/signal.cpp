#include "base/signal.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/platform/process_signal.h"
#include "base/thread.h"

namespace {

// The two signals this layer delivers, in the order their semaphores are created.
constexpr int32_t kWatchedSignals[2] = {kSignalTerminate, kSignalInterrupt};
// The process id appears as this many hexadecimal digits in a semaphore name.
constexpr uint64_t kPidDigits = 16;
// Pause after a failed wait, so that a broken semaphore cannot turn its watcher into a busy loop.
constexpr auto kWatchRetryPause = std::chrono::milliseconds(100);

struct Watch {
  int32_t signal;
  PlatformSemaphore* semaphore;
  char name[kSemaphoreNameSize];
};

// Process-wide signal state: set up once, under setUpLock; the handlers may change at any time.
std::mutex setUpLock;
std::atomic<bool> setUpDone{false};
std::atomic<bool> removed{false};
// The own semaphores' names, removed at exit; known (namesKnown) before the first one is created.
char ownNames[2][kSemaphoreNameSize];
std::atomic<bool> namesKnown{false};
// The process that created the semaphores (a forked child must not remove them).
std::atomic<uint64_t> ownerPid{0};
bool exitHooksAdded = false;  // under setUpLock
std::atomic<v3SignalHandler> handlers[2];

int HandlerIndex(int32_t signal) {
  if (signal == kSignalInterrupt) return 0;
  if (signal == kSignalTerminate) return 1;
  return -1;
}

// Runs the handler of signal on the calling thread; with none, ends the process as an unhandled
// interrupt or terminate would.
void Deliver(int32_t signal) {
  v3SignalHandler handler = handlers[HandlerIndex(signal)].load();
  if (handler == nullptr) v3Exit(128 + signal);
  handler(signal);
}

void RemoveSemaphores() {
  if (!namesKnown.load() || ownerPid.load() != v3GetPid() || removed.exchange(true)) return;
  for (const char* name : ownNames) PlatformSemaphoreUnlink(name);
}

void RemoveSemaphoresAtExit() { RemoveSemaphores(); }

void WatchBody(void* argument) {
  Watch* watch = static_cast<Watch*>(argument);
  for (;;) {
    if (PlatformSemaphoreWait(watch->semaphore) == 0) {
      Deliver(watch->signal);
    } else {
      std::this_thread::sleep_for(kWatchRetryPause);
    }
  }
}

// Creates both semaphores and their watchers. On failure removes what it created and returns -1; a
// watcher that did start stays blocked on its removed semaphore, harmlessly, with its own Watch.
int SetUp() {
  uint64_t pid = v3GetPid();
  if (pid == 0) return -1;
  Watch fresh[2];
  for (int i = 0; i < 2; ++i) {
    fresh[i].signal = kWatchedSignals[i];
    if (v3SignalSemaphoreName(fresh[i].name, sizeof fresh[i].name, pid, fresh[i].signal) != 0) return -1;
  }
  // A release that is pending when a watcher starts ends the process at once, possibly before the
  // set-up has finished: the exit must already know what to remove.
  for (int i = 0; i < 2; ++i) std::memcpy(ownNames[i], fresh[i].name, sizeof ownNames[i]);
  ownerPid.store(pid);
  removed.store(false);
  namesKnown.store(true);
  if (!exitHooksAdded) {
    v3AtExit(RemoveSemaphores);
    std::atexit(RemoveSemaphoresAtExit);
    exitHooksAdded = true;
  }
  int created = 0;
  for (; created < 2; ++created) {
    fresh[created].semaphore = PlatformSemaphoreCreate(fresh[created].name);
    if (fresh[created].semaphore == nullptr) break;
  }
  bool ok = created == 2;
  // Each watcher gets a Watch of its own that lives as long as the process.
  Watch* started[2] = {nullptr, nullptr};
  for (int i = 0; ok && i < 2; ++i) {
    Watch* watch = new (std::nothrow) Watch(fresh[i]);
    uint64_t threadId = 0;
    ok = watch != nullptr && v3ThreadStart(&threadId, WatchBody, watch, kSignalWatcherStack) == 0;
    if (ok) {
      started[i] = watch;
    } else {
      delete watch;
    }
  }
  if (!ok) {
    for (int i = 0; i < created; ++i) {
      PlatformSemaphoreUnlink(fresh[i].name);
      if (started[i] == nullptr) PlatformSemaphoreClose(fresh[i].semaphore);
    }
    return -1;
  }
  setUpDone.store(true);
  return 0;
}

}  // namespace

int v3SignalSemaphoreName(char* buffer, uint64_t size, uint64_t pid, int32_t signal) {
  const char* suffix = nullptr;
  if (signal == kSignalInterrupt) suffix = "-SIGTERM";
  if (signal == kSignalTerminate) suffix = "-SIGINT";
  if (suffix == nullptr || buffer == nullptr) return -1;
  uint64_t length = kPidDigits + std::strlen(suffix);
  if (size <= length) return -1;
  uint64_t written =
      v3Format(buffer, size, signal == kSignalInterrupt ? "%016Y-SIGTERM" : "%016Y-SIGINT", pid);
  return written == length ? 0 : -1;
}

int v3SignalInstall(int32_t signal, v3SignalHandler handler) {
  int index = HandlerIndex(signal);
  std::lock_guard<std::mutex> hold(setUpLock);
  // The handler is in place before the semaphores exist, so that a release arriving the moment they
  // appear finds it.
  v3SignalHandler previous = nullptr;
  if (index >= 0 && handler != nullptr) previous = handlers[index].exchange(handler);
  if (!setUpDone.load() && SetUp() != 0) {
    if (index >= 0 && handler != nullptr) handlers[index].store(previous);
    return -1;
  }
  return index >= 0 && handler != nullptr ? 0 : -1;
}

int v3ProcessSignal(uint64_t pid, int32_t signal) {
  if (signal == kSignalAlive) return PlatformProcessAlive(pid);
  if (pid == 0) return -1;
  bool known = signal == kSignalInterrupt || signal == kSignalTerminate || signal == kSignalKill;
  if (!known) return -1;
  if (pid == v3GetPid()) {
    if (signal == kSignalKill) v3Exit(-1);
    Deliver(signal);
    return 0;
  }
  if (signal == kSignalKill) return PlatformProcessKill(pid);
  char name[kSemaphoreNameSize];
  if (v3SignalSemaphoreName(name, sizeof name, pid, signal) != 0) return -1;
  return PlatformSemaphoreReleaseByName(name);
}

void v3SignalRemoveNames(uint64_t pid) {
  for (int32_t signal : kWatchedSignals) {
    char name[kSemaphoreNameSize];
    if (v3SignalSemaphoreName(name, sizeof name, pid, signal) == 0) PlatformSemaphoreUnlink(name);
  }
}

uint32_t v3SignalRemoveStale() {
  std::vector<std::string> names;
  PlatformSemaphoreListOwn(&names);
  uint32_t removed = 0;
  for (const std::string& name : names) {
    if (name.size() <= kPidDigits) continue;
    uint64_t pid = 0;
    bool digits = true;
    for (uint64_t i = 0; i < kPidDigits && digits; ++i) {
      const char c = name[i];
      digits = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      pid = pid * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (!digits || pid == v3GetPid()) continue;
    // Only the names this layer makes, exactly as it makes them.
    bool ours = false;
    for (int32_t signal : kWatchedSignals) {
      char expected[kSemaphoreNameSize];
      ours = ours || (v3SignalSemaphoreName(expected, sizeof expected, pid, signal) == 0 && name == expected);
    }
    if (!ours || PlatformProcessAlive(pid) == 0) continue;
    PlatformSemaphoreUnlink(name.c_str());
    ++removed;
  }
  return removed;
}
