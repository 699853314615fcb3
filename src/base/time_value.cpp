/*
 * Turns Unix clock readings into v3Time by building the value on the Unix epoch first and then
 * shifting it by kUnixEpochOffset; the system clock takes the same path.
 */
#include "base/time_value.h"

#include "base/platform/system_clock.h"

namespace {

// The largest millisecond part a clock reading can have.
constexpr uint32_t kMaxMilliseconds = 999;

}  // namespace

v3Time v3TimeFromSeconds(int64_t seconds) { return v3Time{static_cast<uint64_t>(seconds), 0}; }

v3Time v3TimeFromUnix(int64_t unixSeconds) { return v3TimeFromClockReading(unixSeconds, 0); }

v3Time v3TimeFromClockReading(int64_t unixSeconds, uint32_t milliseconds) {
  // 1001 times kFractionPerMillisecond would already wrap 64 bits, so the part is capped first.
  if (milliseconds > kMaxMilliseconds) milliseconds = kMaxMilliseconds;
  const v3Time reading{static_cast<uint64_t>(unixSeconds), milliseconds * kFractionPerMillisecond};
  return v3Int128Sub(reading, v3TimeFromSeconds(kUnixEpochOffset));
}

int64_t v3TimeSeconds(v3Time t) { return static_cast<int64_t>(t.hi); }

v3Time v3TimeAddMs(v3Time t, uint64_t milliseconds) {
  // 2500 ms becomes hi 2 and 500 fraction units; a fraction overflow carries into the seconds.
  const v3Time whole{milliseconds / 1000, (milliseconds % 1000) * kFractionPerMillisecond};
  return v3Int128Add(t, whole);
}

int v3TimeIsPast(v3Time when, v3Time now) { return v3Int128SGt(now, when); }

v3Time v3SystemTimeNow() {
  const SystemClockReading reading = ReadSystemClock();
  return v3TimeFromClockReading(reading.unixSeconds, reading.milliseconds);
}
