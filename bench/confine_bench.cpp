// The sample core's compute time on one unit, confined as the client confines it against the same
// core unconfined, runs interleaved. Prints one row for scripts/bench.sh.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/platform/core_confinement.h"
#include "base/platform/process.h"
#include "bench_timing.h"
#include "samplecore/test_units.h"
#include "samplecore/unit_format.h"

namespace {

namespace fs = std::filesystem;

// A unit of the default size the reference server issues: 256 particles, 2000 steps.
constexpr uint32_t kLatticeCells = 4;
constexpr uint32_t kUnitSteps = 2000;
// Runs of each kind.
constexpr int kRuns = 7;
// The exit code of a finished unit.
constexpr uint32_t kFinished = 100;
// How often a run looks whether the core has ended.
constexpr auto kPoll = std::chrono::milliseconds(1);
// The largest file a confined core may write, as the client sets it by default.
constexpr uint64_t kFileLimit = 4ull << 30;

// Runs the core once from the unit's start (its earlier results and checkpoint removed).
bool RunCore(const fs::path& dir, bool confined) {
  for (const auto& entry : fs::directory_iterator(dir / "work")) {
    if (entry.path().filename() != "wudata_01.dat") fs::remove(entry.path());
  }
  ConfinementPlan plan;
  if (confined) {
    ConfinementRequest request;
    request.coreFile = "QwkCore_a0.exe";
    request.workDir = "work/";
    request.fileSizeLimit = kFileLimit;
    request.clientPid = static_cast<uint64_t>(getpid());
    BuildConfinementPlan(request, &plan);
  }
  const std::string line =
      "QwkCore_a0.exe -dir work/ -suffix 01 -lifeline " + std::to_string(getpid()) + "\n";
  uint64_t pid = 0;
  if (SysProcessStart(line.c_str(), &pid, confined ? &plan : nullptr) != 0) return false;
  uint32_t code = kProcessStillActive;
  while ((code = SysProcessExitCode(pid)) == kProcessStillActive) std::this_thread::sleep_for(kPoll);
  return code == kFinished;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("qwk-bench-confine-" + std::to_string(getpid()));
  fs::create_directories(dir / "work");
  fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "qwk-samplecore", dir / "QwkCore_a0.exe");
  const std::vector<uint8_t> unit =
      samplecore::EncodeUnit(samplecore::LatticeUnit("bench", kLatticeCells, kUnitSteps));
  if (FILE* f = std::fopen((dir / "work" / "wudata_01.dat").c_str(), "wb")) {
    std::fwrite(unit.data(), 1, unit.size(), f);
    std::fclose(f);
  }
  fs::current_path(dir);
  ConfinementPlan probe;
  ConfinementRequest request;
  request.workDir = "work/";
  BuildConfinementPlan(request, &probe);
  std::fprintf(stderr, "confinement of the measured runs: Landlock %d, seccomp %s\n", probe.landlockAbi,
               (probe.inForce & kConfineSystemCalls) != 0 ? "yes" : "no");
  BenchSamples confined, unconfined;
  const bool ok = BenchInterleaved(
      kRuns, [&dir] { return RunCore(dir, true); }, [&dir] { return RunCore(dir, false); }, &confined,
      &unconfined);
  fs::current_path("/");
  fs::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a run of the sample core failed\n");
    return 1;
  }
  BenchPrintRow("sample core compute time, confined (anchor: unconfined)", "time", 0, confined, unconfined,
                "<=1.02");
  return 0;
}
