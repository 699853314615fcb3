#include "client/benchmark.h"

#include "base/int128.h"

namespace {

// The matrices are kMatrixSide x kMatrixSide 64-bit floating-point numbers, stored row by row.
constexpr int kMatrixSide = 64;
constexpr int kMatrixCells = kMatrixSide * kMatrixSide;

// One second as a v3Time: whole seconds live in the high half.
constexpr v3Time kOneSecond = {1, 0};

// The product and the counter are written through volatile so that the compiler keeps every
// multiplication and every turn of the empty loop, although nothing reads them afterwards.
struct BenchmarkMatrices {
  double a[kMatrixCells];
  double b[kMatrixCells];
  volatile double r[kMatrixCells];
};

void multiply(BenchmarkMatrices& m) {
  for (int row = 0; row < kMatrixSide; ++row) {
    for (int col = 0; col < kMatrixSide; ++col) {
      double sum = 0.0;
      for (int k = 0; k < kMatrixSide; ++k) sum += m.a[row * kMatrixSide + k] * m.b[k * kMatrixSide + col];
      m.r[row * kMatrixSide + col] = sum;
    }
  }
}

// Receives every turn of the empty counting loop.
volatile uint64_t loopSink = 0;

BenchmarkMatrices& matrices() {
  static BenchmarkMatrices m = [] {
    BenchmarkMatrices init{};
    for (int i = 0; i < kMatrixCells; ++i) {
      init.a[i] = i;
      init.b[i] = i;
    }
    return init;
  }();
  return m;
}

// Time since fromMs on the monotonic clock, which a clock set during the measurement leaves alone.
v3Time elapsedSince(uint64_t fromMs) { return v3TimeAddMs(v3TimeFromSeconds(0), v3MonotonicMs() - fromMs); }

}  // namespace

uint64_t MeasureBenchmark(BenchmarkRoundTimer timeRound) {
  uint64_t repetitions = 1;
  v3Time roundTime = timeRound(repetitions);
  while (!v3Int128SGt(roundTime, kOneSecond)) {
    repetitions *= 2;
    roundTime = timeRound(repetitions);
  }
  const v3Time perMultiplication =
      v3Int128SDiv(roundTime, v3Int128FromS64(static_cast<int64_t>(repetitions)));
  return v3Int128SDiv(kOneSecond, perMultiplication).lo;
}

v3Time TimeBenchmarkRound(uint64_t repetitions) {
  BenchmarkMatrices& m = matrices();
  const uint64_t startMs = v3MonotonicMs();
  for (uint64_t i = 0; i < repetitions; ++i) multiply(m);
  const v3Time work = elapsedSince(startMs);

  const uint64_t loopStartMs = v3MonotonicMs();
  for (uint64_t i = 0; i < repetitions; ++i) loopSink = i;
  const v3Time loop = elapsedSince(loopStartMs);
  return v3Int128Sub(work, loop);
}

uint64_t RunBenchmark() { return MeasureBenchmark(TimeBenchmarkRound); }
