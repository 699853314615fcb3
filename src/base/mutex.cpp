/*
 * Builds a binary semaphore from a standard mutex and condition variable, placed inside the raw
 * storage of a v3Mutex. The marker moves from 0 through kMutexSettingUp to kMutexReady on the
 * first lock, and v3MutexDestroy returns it to 0. The inner guard is held just while available is
 * read or changed, not for as long as the lock is taken, which is why a different thread may
 * release it.
 */
#include "base/mutex.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Marker while one thread builds the lock's objects; others wait for it to finish.
constexpr uint32_t kMutexSettingUp = 1;

// A binary semaphore: the lock is free while available is true.
struct LockState {
  std::mutex guard;
  std::condition_variable freed;
  bool available = true;
};
static_assert(sizeof(LockState) <= kMutexStorageSize, "the lock's objects must fit its storage");
static_assert(alignof(LockState) <= 16, "the lock's storage is 16-byte aligned");

LockState* stateOf(v3Mutex* lock) { return std::launder(reinterpret_cast<LockState*>(lock->system)); }

bool setUp(v3Mutex* lock) {
  std::atomic_ref<uint32_t> marker(lock->marker);
  for (;;) {
    uint32_t seen = marker.load(std::memory_order_acquire);
    if (seen == kMutexReady) return true;
    if (seen == kMutexSettingUp) {
      std::this_thread::yield();
      continue;
    }
    if (seen != 0) return false;  // not a zero-filled lock
    // Of several threads that saw 0, one wins this exchange and builds the objects; the others
    // loop and wait for the ready marker. The release store below pairs with the acquire loads, so
    // whoever sees kMutexReady also sees finished objects.
    if (marker.compare_exchange_strong(seen, kMutexSettingUp, std::memory_order_acquire)) {
      new (lock->system) LockState();
      marker.store(kMutexReady, std::memory_order_release);
      return true;
    }
  }
}

}  // namespace

int v3MutexLock(v3Mutex* lock, uint32_t mode) {
  if (lock == nullptr || (mode != kMutexWait && mode != kMutexTry)) return -1;
  if (!setUp(lock)) return -1;
  LockState* state = stateOf(lock);
  std::unique_lock<std::mutex> hold(state->guard);
  if (mode == kMutexTry) {
    if (!state->available) return -1;
  } else {
    // The condition is tested again after each wake-up, since a wake-up may be spurious or another
    // thread may have taken the lock first.
    state->freed.wait(hold, [state] { return state->available; });
  }
  state->available = false;
  return 0;
}

int v3MutexUnlock(v3Mutex* lock) {
  if (lock == nullptr) return -1;
  if (std::atomic_ref<uint32_t>(lock->marker).load(std::memory_order_acquire) != kMutexReady) return -1;
  LockState* state = stateOf(lock);
  {
    std::lock_guard<std::mutex> hold(state->guard);
    if (state->available) return -1;
    state->available = true;
  }
  state->freed.notify_one();
  return 0;
}

void v3MutexDestroy(v3Mutex* lock) {
  if (lock == nullptr) return;
  std::atomic_ref<uint32_t> marker(lock->marker);
  if (marker.load(std::memory_order_acquire) != kMutexReady) return;
  // The objects are destroyed before the marker is cleared; in the other order a new set-up could
  // build over live ones.
  stateOf(lock)->~LockState();
  marker.store(0, std::memory_order_release);
}
