/*
 * Produces waits that double up to a cap, each with random jitter added, and sleeps them for retry
 * loops. The free functions share one sequence, built on first use and guarded by a mutex. Start
 * must succeed first: until then each wait is 0 ms.
 */
#include "queue/retry_backoff.h"

#include <mutex>

#include "base/thread.h"
#include "base/v3_time.h"

namespace {

constexpr uint32_t kJitterSteps = RetryBackoff::kJitterSpanSteps;

struct SharedBackoff {
  std::mutex mutex;
  RetryBackoff backoff;
};

SharedBackoff& shared() {
  static SharedBackoff s;
  return s;
}

// One step of a 64-bit linear congruential generator; its top byte is well mixed.
uint32_t nextRandomByte(uint64_t* random) {
  *random = *random * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(*random >> 56) % kJitterSteps;
}

}  // namespace

int RetryBackoff::Start(uint32_t first, uint32_t maximum, uint32_t jitter) {
  if (first == 0 || maximum == 0 || first > maximum) return -1;
  v3Time now{0, 0};
  v3TimeNow(&now);
  currentMs_ = first;
  maximumMs_ = maximum;
  jitterMs_ = jitter;
  waits_ = 0;
  random_ = static_cast<uint64_t>(v3TimeSeconds(now));
  return 0;
}

uint64_t RetryBackoff::NextWaitMs() {
  const uint64_t r = nextRandomByte(&random_);
  // With a current wait of 5000 and jitter 15000, r = 128 gives 5000 + 128 * 15000 / 256 = 12500
  // ms. The doubling below starts from 5000, so jitter never builds up.
  const uint64_t waitMs = currentMs_ + r * jitterMs_ / kJitterSteps;
  if (currentMs_ < maximumMs_) {
    currentMs_ *= 2;
    if (currentMs_ > maximumMs_) currentMs_ = maximumMs_;
  }
  ++waits_;
  return waitMs;
}

int RetryBackoffStart(uint32_t first, uint32_t maximum, uint32_t jitter) {
  SharedBackoff& s = shared();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.backoff.Start(first, maximum, jitter);
}

void RetryBackoffNextWaitSpan(uint64_t* leastMs, uint64_t* mostMs) {
  SharedBackoff& s = shared();
  std::lock_guard<std::mutex> hold(s.mutex);
  *leastMs = s.backoff.NextWaitLeastMs();
  *mostMs = s.backoff.NextWaitMostMs();
}

uint32_t RetryBackoffWait() {
  SharedBackoff& s = shared();
  uint64_t sleepMs = 0;
  uint32_t waits = 0;
  {
    // The lock covers only the draw, so other threads can use the timer during the sleep.
    std::lock_guard<std::mutex> hold(s.mutex);
    sleepMs = s.backoff.NextWaitMs();
    waits = s.backoff.Waits();
  }
  v3Sleep(sleepMs);
  return waits;
}
