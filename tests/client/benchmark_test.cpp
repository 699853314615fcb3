#include "client/benchmark.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/env.h"
#include "base/fake_env.h"
#include "base/int128.h"

namespace {

std::vector<uint64_t> roundsAsked;

// A machine on which one multiplication takes exactly one millisecond.
v3Time oneMillisecondEach(uint64_t repetitions) {
  roundsAsked.push_back(repetitions);
  return v3TimeAddMs(v3TimeFromSeconds(0), repetitions);
}

TEST(Benchmark, DoublesUntilARoundExceedsOneSecond) {
  roundsAsked.clear();
  const uint64_t figure = MeasureBenchmark(oneMillisecondEach);
  ASSERT_FALSE(roundsAsked.empty());
  EXPECT_EQ(roundsAsked.front(), 1u);
  // 512 multiplications take 0.512 s, 1024 take 1.024 s: the first round beyond one second.
  EXPECT_EQ(roundsAsked.back(), 1024u);
  EXPECT_EQ(roundsAsked.size(), 11u);
  // The millisecond is a v3Time fraction rounded down, so the figure is 1000 within rounding.
  EXPECT_GE(figure, 999u);
  EXPECT_LE(figure, 1001u);
}

TEST(Benchmark, ExactlyOneSecondIsNotYetEnough) {
  roundsAsked.clear();
  MeasureBenchmark([](uint64_t n) -> v3Time {
    roundsAsked.push_back(n);
    return n == 4 ? v3TimeFromSeconds(1) : (n < 4 ? v3TimeFromSeconds(0) : v3TimeFromSeconds(2));
  });
  EXPECT_EQ(roundsAsked.back(), 8u);
}

// A round is an interval: a wall clock set forward (by an administrator or a time service) while it
// is timed must not make the machine look slow.
TEST(Benchmark, ARoundIsTimedOnTheMonotonicClock) {
  constexpr int64_t kTwoDaysS = 2 * 24 * 3600;
  constexpr int64_t kMarch5Noon2026 = 826027200;
  FakeEnv env(v3TimeFromSeconds(kMarch5Noon2026));
  ScopedEnv scoped(&env);
  bool stepped = false;
  env.SetReadHook([&] {
    if (stepped) return;
    stepped = true;
    env.SetNow(v3TimeFromSeconds(kMarch5Noon2026 + kTwoDaysS));
  });
  const v3Time round = TimeBenchmarkRound(1);
  // The fake monotonic clock stands still, so the round takes no time at all.
  EXPECT_EQ(v3TimeSeconds(round), 0) << "the clock's step was counted as work";
  EXPECT_EQ(round.lo, 0u);
}

TEST(Benchmark, RealMeasurementGivesAPlausibleFigure) {
  // Some products a second (a sanitizer build manages only about a hundred), and fewer than a
  // hundred million: each one is 262,144 multiply-adds.
  const uint64_t figure = RunBenchmark();
  EXPECT_GT(figure, 0u);
  EXPECT_LT(figure, 100000000u);
}

}  // namespace
