/*
 * Works out how many milliseconds the core should rest, either to keep to a share of one processor
 * or to spread the steps over a planned run time; the sleeping is left to the caller.
 */
#include "samplecore/pacing.h"

namespace samplecore {

CpuThrottle::CpuThrottle(uint32_t sharePercent)
    : share_(sharePercent == 0 || sharePercent > 100 ? 100 : sharePercent) {}

uint64_t CpuThrottle::Account(uint64_t busyMicros) {
  if (share_ == 100) return 0;
  busyMicros_ += busyMicros;
  if (busyMicros_ < kBatchMicros) return 0;
  // At a share of 25, 20000 busy microseconds owe 20000 * 75 / 25 = 60000, a rest of 60 ms.
  owedMicros_ += busyMicros_ * (100 - share_) / share_;
  busyMicros_ = 0;
  uint64_t restMs = owedMicros_ / 1000;
  // Microseconds short of a whole millisecond stay owed for the next batch.
  owedMicros_ -= restMs * 1000;
  return restMs;
}

uint64_t PacingRest(uint32_t runTimeMs, uint32_t stepsDone, uint32_t stepsPlanned, uint64_t elapsedMs) {
  if (stepsPlanned == 0 || runTimeMs == 0) return 0;
  // Two 32-bit factors: the product fits 64 bits.
  uint64_t target = static_cast<uint64_t>(runTimeMs) * stepsDone / stepsPlanned;
  // With 10 steps planned over 1000 ms, 5 steps done after 300 ms give a rest of 200; after 700 ms
  // the run is late and gets none.
  return target > elapsedMs ? target - elapsedMs : 0;
}

}  // namespace samplecore
