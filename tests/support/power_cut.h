#pragma once

// Simulated power cuts: a step (a save, or a save and the files it names) runs again and again on a
// fresh in-memory backend, with the power going off at each of its operations in turn, and what a
// restart would find is checked after every cut.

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

// Runs step again and again, each time on a fresh in-memory backend that prepare fills, with the power
// going off after 0, 1, 2, ... operations, until a run finishes before its cut. After every run,
// fault(backend, step's result) describes what a restart would find wrong, empty when nothing.
inline PowerCutSweep SweepPowerCutsOver(
    const std::function<void(FaultFileBackend&)>& prepare, const std::function<int()>& step,
    const std::function<std::string(const FaultFileBackend&, int result)>& fault) {
  // Far more operations than any save takes; reaching it means the save never ends.
  constexpr int kMostOperations = 1000;
  PowerCutSweep sweep;
  for (int cut = 0; cut < kMostOperations && !sweep.finished; ++cut) {
    FaultFileBackend backend;
    prepare(backend);
    ScopedFileBackend scoped(&backend);
    backend.CutPowerAfter(static_cast<uint64_t>(cut));
    const int result = step();
    sweep.finished = backend.Operations() < static_cast<uint64_t>(cut);
    if (!sweep.finished) ++sweep.cutPoints;
    const std::string wrong = fault(backend, result);
    if (!wrong.empty()) {
      sweep.faults.push_back("cut after " + std::to_string(cut) + " operations (gave " +
                             std::to_string(result) + "): " + wrong);
    }
  }
  return sweep;
}

// The sweep over one save of path from before to after: what a restart finds must be the old or the
// new content whole, and the new content once the save has reported success (so a save that skipped
// flushing the file or its directory entry shows up here).
inline PowerCutSweep SweepPowerCuts(const std::string& path, const std::string& before,
                                    const std::string& after, const std::function<int()>& save) {
  return SweepPowerCutsOver([&](FaultFileBackend& backend) { backend.PutDurable(path, before); }, save,
                            [&](const FaultFileBackend& backend, int result) -> std::string {
                              const std::optional<std::string> found = backend.AfterPowerCut(path);
                              const bool whole = found == before || found == after;
                              if (whole && (result != 0 || found == after)) return "";
                              return Describe(found) + " instead of " +
                                     (result == 0 ? "the new content" : "the old or the new content");
                            });
}

}  // namespace qwktest
