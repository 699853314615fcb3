#pragma once

// The retry back-off timer shared by the client's retry loops (work fetch, user-ID request, core
// download). One instance for the whole process, used by the client thread and by start-up before
// that thread exists. Sleeping and the clock go through the replaceable Env (v3Sleep, v3TimeNow).
// A loop that must not disturb that shared sequence keeps a RetryBackoff of its own.

#include <cstdint>

// The figures every caller uses: first wait, longest wait and jitter span, in milliseconds.
inline constexpr uint32_t kBackoffFirstMs = 5000;       // five seconds before the first retry
inline constexpr uint32_t kBackoffMaximumMs = 2880000;  // waits stop doubling at 48 minutes
inline constexpr uint32_t kBackoffJitterMs = 15000;     // spreads retries of many clients apart

// One back-off sequence. Not safe for use by several threads at once by itself.
class RetryBackoff {
 public:
  // Restarts the sequence: the next wait is `first`, doubling after each wait up to `maximum`, each
  // plus up to jitter * 255 / 256 ms. Seeds the jitter generator with the present time in seconds.
  // 0, or -1 (nothing changed) when first or maximum is 0 or first is above maximum.
  int Start(uint32_t first, uint32_t maximum, uint32_t jitter);
  // The length of the next wait (the current wait plus jitter); the current wait then doubles (cut
  // to the maximum) and the wait is counted. Sleeps nowhere.
  uint64_t NextWaitMs();
  // Waits counted since the last start.
  uint32_t Waits() const { return waits_; }
  // The shortest and the longest length the next wait can have; changes nothing.
  uint64_t NextWaitLeastMs() const { return currentMs_; }
  uint64_t NextWaitMostMs() const {
    return currentMs_ + jitterMs_ * (kJitterSpanSteps - 1) / kJitterSpanSteps;
  }
  // The jitter draw is r * jitter / kJitterSpanSteps for r from 0 to kJitterSpanSteps - 1.
  static constexpr uint64_t kJitterSpanSteps = 256;

 private:
  uint64_t currentMs_ = 0;
  uint64_t maximumMs_ = 0;
  uint64_t jitterMs_ = 0;
  uint32_t waits_ = 0;
  uint64_t random_ = 0;  // generator state
};

// Restarts the process-wide timer (RetryBackoff::Start).
int RetryBackoffStart(uint32_t first, uint32_t maximum, uint32_t jitter);

// The process-wide timer's RetryBackoff::NextWaitLeastMs and NextWaitMostMs.
void RetryBackoffNextWaitSpan(uint64_t* leastMs, uint64_t* mostMs);

// Sleeps for the process-wide timer's next wait (RetryBackoff::NextWaitMs). Returns the number of
// waits since the last start.
uint32_t RetryBackoffWait();
