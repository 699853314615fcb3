#include "queue/retry_backoff.h"

#include <mutex>

#include "base/thread.h"
#include "base/v3_time.h"

namespace {

// Spread of the jitter draw: r is 0 to 255 and the jitter is r * span / 256.
constexpr uint32_t kJitterSteps = 256;

struct BackoffState {
  std::mutex mutex;
  uint64_t currentMs = 0;
  uint64_t maximumMs = 0;
  uint64_t jitterMs = 0;
  uint32_t waits = 0;
  uint64_t random = 0;  // generator state
};

BackoffState& state() {
  static BackoffState s;
  return s;
}

// One step of a 64-bit linear congruential generator; its top byte is well mixed.
uint32_t nextRandomByte(uint64_t* random) {
  *random = *random * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(*random >> 56) % kJitterSteps;
}

}  // namespace

int RetryBackoffStart(uint32_t first, uint32_t maximum, uint32_t jitter) {
  if (first == 0 || maximum == 0 || first > maximum) return -1;
  v3Time now{0, 0};
  v3TimeNow(&now);
  BackoffState& s = state();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.currentMs = first;
  s.maximumMs = maximum;
  s.jitterMs = jitter;
  s.waits = 0;
  s.random = static_cast<uint64_t>(v3TimeSeconds(now));
  return 0;
}

uint32_t RetryBackoffWait() {
  BackoffState& s = state();
  uint64_t sleepMs = 0;
  uint32_t waits = 0;
  {
    std::lock_guard<std::mutex> hold(s.mutex);
    const uint64_t r = nextRandomByte(&s.random);
    sleepMs = s.currentMs + r * s.jitterMs / kJitterSteps;
    if (s.currentMs < s.maximumMs) {
      s.currentMs *= 2;
      if (s.currentMs > s.maximumMs) s.currentMs = s.maximumMs;
    }
    waits = ++s.waits;
  }
  v3Sleep(sleepMs);
  return waits;
}
