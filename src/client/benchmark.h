#pragma once

#include <cstdint>

#include "base/v3_time.h"

// The machine's speed figure: 64 x 64 matrix multiplications per second, measured by doubling the
// number of multiplications until one round takes more than a second. Takes a little over two
// seconds in all. Start-up multiplies the result by four before it travels to the servers.
uint64_t RunBenchmark();

// The measuring schedule on its own: `timeRound(n)` must return how long n multiplications took
// (without the cost of the loop around them). Starting from n = 1, n doubles until a round takes
// more than one second; the result is one second divided by the time of one multiplication.
using BenchmarkRoundTimer = v3Time (*)(uint64_t repetitions);
uint64_t MeasureBenchmark(BenchmarkRoundTimer timeRound);

// RunBenchmark's round: how long n multiplications take on this machine, less an empty loop of n
// turns, measured on the monotonic clock in milliseconds.
v3Time TimeBenchmarkRound(uint64_t repetitions);
