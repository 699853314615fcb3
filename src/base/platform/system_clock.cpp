#include "base/platform/system_clock.h"

#include <time.h>

SystemClockReading ReadSystemClock() {
  // One reading gives both the seconds and the sub-second part, so they always belong together.
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return SystemClockReading{static_cast<int64_t>(time(nullptr)), 0};
  }
  return SystemClockReading{static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000000)};
}

uint64_t ReadSteadyClockMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}
