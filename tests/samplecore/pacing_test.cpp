/*
 * Checks the two ways a run is slowed down. CpuThrottle is fed busy microseconds and answers with
 * milliseconds to rest; it keeps a remainder between calls, so the order of calls on one object
 * matters. PacingRest gets everything as arguments, so a table of independent rows covers it.
 */
#include "samplecore/pacing.h"

#include <gtest/gtest.h>

namespace samplecore {
namespace {

TEST(CpuThrottle, FullShareNeverRests) {
  CpuThrottle throttle(100);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(throttle.Account(1000000), 0u);
}

TEST(CpuThrottle, RestsInProportionOnceABatchIsComplete) {
  struct Case {
    uint32_t share;
    uint64_t busyMicros;
    uint64_t restMs;
  } cases[] = {
      {50, 20000, 20},  {25, 20000, 60}, {10, 30000, 270},
      {1, 20000, 1980}, {75, 30000, 10}, {0, 20000, 0},  // out of range: full share
  };
  for (const Case& c : cases) {
    CpuThrottle throttle(c.share);
    // The rest is busy time * (100 - share) / share: 20,000 us at 25 percent owes 60,000 us, which
    // is 60 ms.
    EXPECT_EQ(throttle.Account(c.busyMicros), c.restMs) << c.share;
  }
}

TEST(CpuThrottle, SmallPiecesGatherAndRemaindersCarry) {
  CpuThrottle throttle(50);
  // Pieces of 2.5 ms: nothing until 20 ms have gathered.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(throttle.Account(2500), 0u) << i;
  EXPECT_EQ(throttle.Account(2500), 20u);
  // 75 percent of 20,500 us owes 6,833 us: 6 ms now and the rest later.
  CpuThrottle odd(75);
  EXPECT_EQ(odd.Account(20500), 6u);
  EXPECT_EQ(odd.Account(20500), 7u);  // 833 + 6,833 us carried
}

TEST(PacingRest, KeepsEachStepsShareOfTheRunTime) {
  struct Case {
    uint32_t runTimeMs, done, planned;
    uint64_t elapsedMs, rest;
  } cases[] = {
      {1000, 1, 10, 0, 100},
      {1000, 5, 10, 300, 200},
      {1000, 5, 10, 500, 0},
      {1000, 5, 10, 900, 0},
      {0, 5, 10, 0, 0},
      {1000, 1, 0, 0, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // The rest is runTimeMs * done / planned less the elapsed time, and 0 when the run is behind:
    // 1000 * 5 / 10 - 300 = 200. The product in the last row needs 64 bits.
    EXPECT_EQ(PacingRest(c.runTimeMs, c.done, c.planned, c.elapsedMs), c.rest)
        << c.runTimeMs << " " << c.done << "/" << c.planned << " " << c.elapsedMs;
  }
}

}  // namespace
}  // namespace samplecore
