#pragma once

// Simulated power cuts during a save: the save runs again and again on a fresh in-memory backend
// that holds the old content, with the power going off after 0, 1, 2, ... operations, until a run
// finishes before the cut. After every cut, what a restart would find must be the old or the new
// content whole, and once the save has reported success, the new content (so a save that skipped
// flushing the file or its directory entry shows up here).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fault_file_backend.h"

namespace qwktest {

struct PowerCutSweep {
  int cutPoints = 0;                // runs with the power cut somewhere in the save
  bool finished = false;            // a run finished before its cut came
  std::vector<std::string> faults;  // one line per cut point that left a bad file
};

inline std::string Describe(const std::optional<std::string>& content) {
  return content ? std::to_string(content->size()) + " bytes" : std::string("no file");
}

inline PowerCutSweep SweepPowerCuts(const std::string& path, const std::string& before,
                                    const std::string& after, const std::function<int()>& save) {
  // Far more operations than any save takes; reaching it means the save never ends.
  constexpr int kMostOperations = 1000;
  PowerCutSweep sweep;
  for (int cut = 0; cut < kMostOperations && !sweep.finished; ++cut) {
    FaultFileBackend backend;
    backend.PutDurable(path, before);
    ScopedFileBackend scoped(&backend);
    backend.CutPowerAfter(static_cast<uint64_t>(cut));
    const int result = save();
    sweep.finished = backend.Operations() < static_cast<uint64_t>(cut);
    if (!sweep.finished) ++sweep.cutPoints;
    const std::optional<std::string> found = backend.AfterPowerCut(path);
    const bool whole = found == before || found == after;
    if (!whole || (result == 0 && found != after)) {
      sweep.faults.push_back("cut after " + std::to_string(cut) + " operations (save gave " +
                             std::to_string(result) + "): " + Describe(found) + " instead of " +
                             (result == 0 ? "the new content" : "the old or the new content"));
    }
  }
  return sweep;
}

}  // namespace qwktest
