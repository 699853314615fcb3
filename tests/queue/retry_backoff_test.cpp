/*
 * Checks the waits between retries against a fake environment that records each sleep instead of
 * spending the time. RetryBackoffStart sets the first wait, the maximum and the jitter, and each
 * RetryBackoffWait sleeps once and returns its number since that start. This state outlasts a
 * call, so a test must start its own sequence before it waits.
 */
#include "queue/retry_backoff.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/fake_env.h"

namespace {

TEST(RetryBackoff, WaitsDoubleFromFiveSecondsToTheMaximumWithBoundedJitter) {
  FakeEnv env(v3TimeFromSeconds(826027200));
  ScopedEnv scoped(&env);
  ASSERT_EQ(0, RetryBackoffStart(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs));
  // The tenth wait is 5000 * 2^9 = 2560000 ms. Doubling again would give 5120000, so the eleventh
  // and later ones stay at 2880000.
  const std::vector<uint64_t> base = {5000,   10000,   20000,   40000,   80000,   160000,  320000,
                                      640000, 1280000, 2560000, 2880000, 2880000, 2880000, 2880000};
  for (size_t i = 0; i < base.size(); ++i) EXPECT_EQ(RetryBackoffWait(), i + 1);

  const std::vector<uint64_t> sleeps = env.Sleeps();
  ASSERT_EQ(sleeps.size(), base.size());
  for (size_t i = 0; i < base.size(); ++i) {
    EXPECT_GE(sleeps[i], base[i]) << "wait " << i + 1;
    EXPECT_LT(sleeps[i], base[i] + 15000) << "wait " << i + 1;
    EXPECT_LE(sleeps[i] - base[i], 14941u) << "r * 15000 / 256 with r at most 255";
  }
}

TEST(RetryBackoff, JitterVariesAndStaysInRange) {
  FakeEnv env(v3TimeFromSeconds(1000));
  ScopedEnv scoped(&env);
  // With the first wait equal to the maximum the base never grows, so subtracting it leaves the
  // jitter alone.
  ASSERT_EQ(0, RetryBackoffStart(kBackoffMaximumMs, kBackoffMaximumMs, kBackoffJitterMs));
  std::set<uint64_t> jitters;
  for (int i = 0; i < 500; ++i) RetryBackoffWait();
  for (uint64_t ms : env.Sleeps()) {
    ASSERT_GE(ms, kBackoffMaximumMs);
    const uint64_t jitter = ms - kBackoffMaximumMs;
    ASSERT_LT(jitter, 15000u);
    // Every jitter is trunc(r * 15000 / 256) for some r of 0 to 255.
    bool representable = false;
    // The division truncates: r = 1 gives 58 and r = 2 gives 117, so a jitter of 100 would fail.
    for (uint64_t r = 0; r < 256 && !representable; ++r) representable = r * 15000 / 256 == jitter;
    ASSERT_TRUE(representable) << jitter;
    jitters.insert(jitter);
  }
  EXPECT_GT(jitters.size(), 100u) << "the draw covers its range";
}

TEST(RetryBackoff, StartResetsTheSequenceAndTheCount) {
  FakeEnv env(v3TimeFromSeconds(42));
  ScopedEnv scoped(&env);
  ASSERT_EQ(0, RetryBackoffStart(1000, 4000, 0));
  RetryBackoffWait();
  RetryBackoffWait();
  RetryBackoffWait();
  EXPECT_EQ(RetryBackoffWait(), 4u);
  ASSERT_EQ(0, RetryBackoffStart(1000, 4000, 0));
  EXPECT_EQ(RetryBackoffWait(), 1u);
  // Zero jitter makes the sleeps exact. The last 1000 belongs to the second start.
  EXPECT_EQ(env.Sleeps(), (std::vector<uint64_t>{1000, 2000, 4000, 4000, 1000}));
}

TEST(RetryBackoff, StartRefusesZeroOrInvertedBounds) {
  EXPECT_EQ(-1, RetryBackoffStart(0, 4000, 10));
  EXPECT_EQ(-1, RetryBackoffStart(1000, 0, 10));
  EXPECT_EQ(-1, RetryBackoffStart(5000, 4000, 10));
  EXPECT_EQ(0, RetryBackoffStart(4000, 4000, 0));
}

}  // namespace
