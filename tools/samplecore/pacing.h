#pragma once
// How long the core rests between steps: the processor share of "-cpu" and the run time a test unit
// asks for. Both are pure arithmetic on times the caller measures, so they are tested without clocks.
#include <cstdint>

namespace samplecore {

// Keeps the core's busy time at sharePercent of the wall time: for every stretch of busy time it
// asks for a rest of busy * (100 - share) / share.
class CpuThrottle {
 public:
  // Busy time gathered before a rest is due: rests shorter than this would be lost in the sleep's
  // own granularity.
  static constexpr uint64_t kBatchMicros = 20000;

  explicit CpuThrottle(uint32_t sharePercent);
  // Records busyMicros of work; returns the milliseconds to rest now (0 until a batch is complete).
  // What a batch leaves over in microseconds is carried into the next one.
  uint64_t Account(uint64_t busyMicros);

 private:
  uint32_t share_;
  uint64_t busyMicros_ = 0;
  uint64_t owedMicros_ = 0;
};

// Milliseconds to rest so that stepsDone of stepsPlanned steps take at least their part of runTimeMs:
// max(0, runTimeMs * stepsDone / stepsPlanned - elapsedMs). 0 when nothing is planned.
uint64_t PacingRest(uint32_t runTimeMs, uint32_t stepsDone, uint32_t stepsPlanned, uint64_t elapsedMs);

}  // namespace samplecore
