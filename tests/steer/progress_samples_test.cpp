/*
 * Checks how progress lines are thinned into stored samples and how a finish time is worked out
 * from them. The sampler keeps the first sample of a unit and replaces the latest one, returning
 * entries when a write is due and nothing otherwise. The estimate reads the same keys back, so
 * both halves share the "seconds step" format of a sample. Slot and received time together
 * identify a unit, because a slot is used again.
 */
#include "steer/progress_samples.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// A missing key becomes a visible text, so a comparison fails with a readable message instead of
// dereferencing null.
std::string Value(const StateEntries& entries, const char* key) {
  const std::string* value = StateFind(entries, key);
  return value != nullptr ? *value : "<missing>";
}

TEST(ProgressSampler, KeepsTheFirstSampleOfTheUnitAndWritesTheLatestNowAndThen) {
  ProgressSampler sampler;
  // The first line of a unit is written at once.
  std::optional<StateEntries> written = sampler.Note(4, 1000, 20, 2000, 5000);
  ASSERT_TRUE(written);
  EXPECT_EQ(Value(*written, kProgressKeySlot), "4");
  EXPECT_EQ(Value(*written, kProgressKeyReceived), "1000");
  EXPECT_EQ(Value(*written, kProgressKeyTotal), "2000");
  EXPECT_EQ(Value(*written, kProgressKeyFirst), "5000 20");
  EXPECT_EQ(Value(*written, kProgressKeyLatest), "5000 20");
  // Lines within the write interval are not written; the next one after it is, with the first kept.
  EXPECT_FALSE(sampler.Note(4, 1000, 40, 2000, 5000 + kProgressWriteSeconds - 1));
  // The interval runs from the last written sample at 5000, not from the call skipped one second
  // earlier, and reaching it exactly is enough. The skipped step 40 is dropped, so the latest
  // sample goes straight to 60.
  written = sampler.Note(4, 1000, 60, 2000, 5000 + kProgressWriteSeconds);
  ASSERT_TRUE(written);
  EXPECT_EQ(Value(*written, kProgressKeyFirst), "5000 20");
  EXPECT_EQ(Value(*written, kProgressKeyLatest), std::to_string(5000 + kProgressWriteSeconds) + " 60");
  // The last step is always written.
  written = sampler.Note(4, 1000, 2000, 2000, 5000 + kProgressWriteSeconds + 1);
  ASSERT_TRUE(written);
  EXPECT_EQ(Value(*written, kProgressKeyLatest), std::to_string(5000 + kProgressWriteSeconds + 1) + " 2000");
  // A new unit in the same slot (received later) starts again.
  written = sampler.Note(4, 9000, 10, 500, 9100);
  ASSERT_TRUE(written);
  EXPECT_EQ(Value(*written, kProgressKeyFirst), "9100 10");
}

TEST(EstimateFinish, TellsTheRateAndTheFinishFromTheSamples) {
  const StateEntries samples = {{kProgressKeySlot, "4"},
                                {kProgressKeyReceived, "1000"},
                                {kProgressKeyTotal, "2000"},
                                {kProgressKeyFirst, "5000 200"},
                                {kProgressKeyLatest, "8600 800"}};
  // 600 steps in 3600 s: 600 per hour; 1200 left take 2 h more.
  std::optional<ProgressEstimate> estimate = EstimateFinish(samples, 4, 1000, 2000);
  ASSERT_TRUE(estimate);
  EXPECT_DOUBLE_EQ(estimate->stepsPerHour, 600.0);
  // The finish counts from the time of the latest sample, not from the current clock: 1200 steps
  // at 600 per hour are 7200 s after 8600.
  EXPECT_EQ(estimate->finishSeconds, 8600 + 7200);

  struct Case {
    const char* what;
    StateEntries entries;
    uint32_t slot;
    int64_t received;
  };
  // Copies the good samples and replaces one value, so each row built with it has a single defect.
  // The key must already be in the samples; an unknown one would leave the copy intact.
  auto with = [&](const char* key, const char* value) {
    StateEntries changed = samples;
    for (auto& entry : changed) {
      if (entry.first == key) entry.second = value;
    }
    return changed;
  };
  // No estimate is given where the arithmetic has no answer: equal times (5000 and 5000) leave no
  // span to divide by, and equal steps (200 and 200) give a rate of zero that would never finish.
  const Case none[] = {
      {"another slot", samples, 5, 1000},
      {"an earlier unit of the slot", samples, 4, 2000},
      {"no samples", {{kProgressKeySlot, "4"}, {kProgressKeyReceived, "1000"}}, 4, 1000},
      {"one moment only", with(kProgressKeyLatest, "5000 800"), 4, 1000},
      {"no step done between", with(kProgressKeyLatest, "8600 200"), 4, 1000},
      {"a damaged sample", with(kProgressKeyFirst, "5000"), 4, 1000},
      {"a damaged number", with(kProgressKeySlot, "4x"), 4, 1000},
  };
  for (const Case& c : none) EXPECT_FALSE(EstimateFinish(c.entries, c.slot, c.received, 2000)) << c.what;
}

}  // namespace
