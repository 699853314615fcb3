#pragma once

// Timing for the benchmark programs: the project's path and its anchor run alternately, and each
// program prints its results as rows that scripts/bench.sh gathers into one table.
//
// A row is one line of tab-separated fields:
//   row  path  kind  bytes  runs  project-median-s  project-min-s  anchor-median-s  anchor-min-s  goal
// kind "throughput": the ratio is anchor time / project time (above 1: the project is faster);
// kind "time": the ratio is project time / anchor time (below 1: the project is faster).
// goal is the ratio the project aims at, written ">=0.90" or "<=1.05".

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

struct BenchSamples {
  std::vector<double> seconds;

  double Median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    if (s.empty()) return 0;
    size_t m = s.size() / 2;
    return s.size() % 2 == 1 ? s[m] : (s[m - 1] + s[m]) / 2;
  }
  double Min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
};

// Seconds that one call of run takes; negative when run reports failure (returns false).
template <typename Run>
double BenchTimeOnce(Run& run) {
  auto start = std::chrono::steady_clock::now();
  bool ok = run();
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? t : -1;
}

// One warm-up call of each, then runs calls of each, alternating which goes first. False as soon as
// a call fails.
template <typename Project, typename Anchor>
bool BenchInterleaved(int runs, Project project, Anchor anchor, BenchSamples* projectTimes,
                      BenchSamples* anchorTimes) {
  if (BenchTimeOnce(project) < 0 || BenchTimeOnce(anchor) < 0) return false;
  for (int i = 0; i < runs; ++i) {
    double p = 0, a = 0;
    if (i % 2 == 0) {
      p = BenchTimeOnce(project);
      a = BenchTimeOnce(anchor);
    } else {
      a = BenchTimeOnce(anchor);
      p = BenchTimeOnce(project);
    }
    if (p < 0 || a < 0) return false;
    projectTimes->seconds.push_back(p);
    anchorTimes->seconds.push_back(a);
  }
  return true;
}

inline void BenchPrintRow(const char* path, const char* kind, uint64_t bytes, const BenchSamples& project,
                          const BenchSamples& anchor, const char* goal) {
  std::printf("row\t%s\t%s\t%llu\t%zu\t%.6f\t%.6f\t%.6f\t%.6f\t%s\n", path, kind,
              static_cast<unsigned long long>(bytes), project.seconds.size(), project.Median(), project.Min(),
              anchor.Median(), anchor.Min(), goal);
  std::fflush(stdout);
}
