/*
 * Condenses a unit's progress lines into a first and a latest sample, and works out a rate and a
 * finish time from such a pair. The sampler keeps the first sample in memory and returns a full
 * set of entries when a write is due. The estimator starts from the entries alone and uses them
 * only when slot and arrival time both match the unit asked about.
 */
#include "steer/progress_samples.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr double kSecondsPerHour = 3600.0;

std::string SampleText(const ProgressSample& sample) {
  return std::to_string(sample.unixSeconds) + " " + std::to_string(sample.steps);
}

// A decimal number that fills the whole text.
bool WholeNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  // The number must reach the end of the text, so "12x" is refused.
  return end != text.c_str() && *end == '\0';
}

bool FindNumber(const StateEntries& entries, const char* key, long long* value) {
  const std::string* text = StateFind(entries, key);
  return text != nullptr && WholeNumber(*text, value);
}

bool FindSample(const StateEntries& entries, const char* key, ProgressSample* sample) {
  const std::string* text = StateFind(entries, key);
  if (text == nullptr) return false;
  const size_t blank = text->find(' ');
  long long seconds = 0;
  long long steps = 0;
  // The blank is tested first because the two substr calls depend on it, and the range is checked
  // before steps is narrowed to 32 bits.
  if (blank == std::string::npos || !WholeNumber(text->substr(0, blank), &seconds) ||
      !WholeNumber(text->substr(blank + 1), &steps) || steps < 0 || steps > UINT32_MAX) {
    return false;
  }
  *sample = ProgressSample{seconds, static_cast<uint32_t>(steps)};
  return true;
}

}  // namespace

std::optional<StateEntries> ProgressSampler::Note(uint32_t slot, int64_t receivedSeconds, uint32_t steps,
                                                  uint32_t total, int64_t nowSeconds) {
  const ProgressSample latest{nowSeconds, steps};
  // A slot is used again by later units, so the arrival time is compared as well.
  if (!started_ || slot != slot_ || receivedSeconds != received_) {
    started_ = true;
    slot_ = slot;
    received_ = receivedSeconds;
    // First and latest are equal at this point, so no estimate is possible until a later sample is
    // written.
    first_ = latest;
  } else if (steps < total && nowSeconds - writtenAt_ < kProgressWriteSeconds) {
    // After a write at second 100, lines at 101 to 109 return nothing and the one at 110 is
    // written. A line with all steps done skips the wait.
    return std::nullopt;
  }
  writtenAt_ = nowSeconds;
  return StateEntries{{kProgressKeySlot, std::to_string(slot)},
                      {kProgressKeyReceived, std::to_string(receivedSeconds)},
                      {kProgressKeyTotal, std::to_string(total)},
                      {kProgressKeyFirst, SampleText(first_)},
                      {kProgressKeyLatest, SampleText(latest)}};
}

std::optional<ProgressEstimate> EstimateFinish(const StateEntries& entries, uint32_t slot,
                                               int64_t receivedSeconds, uint32_t totalSteps) {
  long long sampledSlot = 0;
  long long received = 0;
  ProgressSample first{};
  ProgressSample latest{};
  if (!FindNumber(entries, kProgressKeySlot, &sampledSlot) || sampledSlot != slot ||
      !FindNumber(entries, kProgressKeyReceived, &received) || received != receivedSeconds ||
      !FindSample(entries, kProgressKeyFirst, &first) || !FindSample(entries, kProgressKeyLatest, &latest)) {
    return std::nullopt;
  }
  // Keeps the unsigned subtraction below from wrapping and the divisors above zero.
  if (latest.unixSeconds <= first.unixSeconds || latest.steps <= first.steps) return std::nullopt;
  // Samples of 200 steps at second 1000 and 500 steps at 1600 give 0.5 steps per second, or 1800
  // per hour. With 1000 steps in total, 500 are left, which takes 1000 seconds, so the finish is
  // at 2600.
  const double perSecond = static_cast<double>(latest.steps - first.steps) /
                           static_cast<double>(latest.unixSeconds - first.unixSeconds);
  // A count past the total leaves 0 instead of wrapping, and the finish is then the time of the
  // latest sample.
  const uint32_t left = totalSteps > latest.steps ? totalSteps - latest.steps : 0;
  const int64_t finish = latest.unixSeconds + static_cast<int64_t>(std::ceil(left / perSecond));
  return ProgressEstimate{perSecond * kSecondsPerHour, finish, latest};
}
