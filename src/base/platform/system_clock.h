#pragma once

// The real UTC wall clock. Callers above the platform layer use v3TimeNow (through the Env) instead.

#include <cstdint>

struct SystemClockReading {
  int64_t unixSeconds;    // whole seconds since 1970-01-01 00:00:00 UTC
  uint32_t milliseconds;  // 0 to 999, belonging to that same second
};

// One reading of the real clock; seconds and milliseconds come from the same instant.
SystemClockReading ReadSystemClock();

// Milliseconds of a clock that only moves forward, whatever happens to the wall clock; for bounds on
// waits.
uint64_t ReadSteadyClockMs();
