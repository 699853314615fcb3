#pragma once
// The lock object. A zero-filled v3Mutex (a static, or a member of a zero-filled struct) is valid: it
// sets itself up on its first lock, safely even when two threads race for that first use. It is a
// binary semaphore, so any thread may release it, and releasing a lock that is free fails.
#include <cstdint>

// Marker value of a lock that is set up.
inline constexpr uint32_t kMutexReady = 42;
// Bytes reserved for the system's lock objects.
inline constexpr uint32_t kMutexStorageSize = 128;

// v3MutexLock modes.
inline constexpr uint32_t kMutexTry = 13;   // take it only when it is free
inline constexpr uint32_t kMutexWait = 14;  // wait without limit (what every caller uses)

struct v3Mutex {
  uint32_t marker;  // 0 until set up, kMutexReady after
  uint32_t reserved;
  alignas(16) unsigned char system[kMutexStorageSize];  // the system's objects, built on first use
};

// Sets the lock up on first use, then takes it. 0 when taken; -1 for a null lock, an unknown mode,
// a busy lock in kMutexTry mode, or a failed set-up.
int v3MutexLock(v3Mutex* lock, uint32_t mode);

// Releases it. 0; -1 when the lock was never set up, is not taken, or the release failed.
int v3MutexUnlock(v3Mutex* lock);

// When set up, frees the system's objects and clears the marker, so that a later lock sets it up
// anew. Must not be called while any thread holds or waits for the lock.
void v3MutexDestroy(v3Mutex* lock);

// Holds a lock (kMutexWait) for a scope.
class v3MutexGuard {
 public:
  explicit v3MutexGuard(v3Mutex* lock) : lock_(lock) { v3MutexLock(lock_, kMutexWait); }
  ~v3MutexGuard() { v3MutexUnlock(lock_); }
  v3MutexGuard(const v3MutexGuard&) = delete;
  v3MutexGuard& operator=(const v3MutexGuard&) = delete;

 private:
  v3Mutex* lock_;
};
