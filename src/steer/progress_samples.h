#pragma once

// The current unit's progress samples in the steering state file: when this run of the client saw
// the unit's first and its latest progress line, and how many steps were done then. The client
// writes them; qwk-status reads them back to tell the rate and when the unit will be finished.
//
// Keys (values in decimal; times in Unix seconds, UTC, on the wall clock):
//   progress.slot      the unit's queue slot
//   progress.received  when the unit arrived, which tells it apart from a later unit of that slot
//   progress.total     the unit's total steps
//   progress.first     "<time> <steps>" of the first progress line of this run
//   progress.latest    "<time> <steps>" of the latest progress line

#include <cstdint>
#include <optional>

#include "steer/state_file.h"

inline constexpr const char* kProgressKeySlot = "progress.slot";
inline constexpr const char* kProgressKeyReceived = "progress.received";
inline constexpr const char* kProgressKeyTotal = "progress.total";
inline constexpr const char* kProgressKeyFirst = "progress.first";
inline constexpr const char* kProgressKeyLatest = "progress.latest";

// The latest sample is written at most this often (the file is flushed to disk at every write),
// and whenever the unit is done.
inline constexpr int64_t kProgressWriteSeconds = 10;

struct ProgressSample {
  int64_t unixSeconds;
  uint32_t steps;
};

// Keeps the samples of the unit being computed. Not safe for use by several threads at once.
class ProgressSampler {
 public:
  // Takes the progress line of the unit (slot, received) with steps of total done at nowSeconds:
  // the entries to write, or nothing when the file needs no write now. A new unit starts with its
  // first sample.
  std::optional<StateEntries> Note(uint32_t slot, int64_t receivedSeconds, uint32_t steps, uint32_t total,
                                   int64_t nowSeconds);

 private:
  bool started_ = false;
  uint32_t slot_ = 0;
  int64_t received_ = 0;
  ProgressSample first_{};
  int64_t writtenAt_ = 0;
};

// What the samples tell of the unit (slot, received) of totalSteps steps.
struct ProgressEstimate {
  double stepsPerHour;    // between the first and the latest sample
  int64_t finishSeconds;  // Unix seconds when the last step is expected, at that rate
  ProgressSample latest;
};

// The estimate from the entries of a state file; nothing when they hold no samples of that unit,
// or too few to tell a rate (the same time twice, or no step done between them).
std::optional<ProgressEstimate> EstimateFinish(const StateEntries& entries, uint32_t slot,
                                               int64_t receivedSeconds, uint32_t totalSteps);
