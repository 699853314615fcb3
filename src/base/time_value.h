#pragma once

// The time value on its own: what v3Time is, how one is made from seconds and clock readings, and
// the real clock. The calendar and the replaceable current time are in base/v3_time.h.

#include <cstdint>

#include "base/int128.h"

// Signed 64.64 fixed point: hi = whole seconds since 2000-01-01 00:00:00 UTC (negative before),
// lo = fraction of a second in units of 2^-64 s.
using v3Time = v3Int128;

// Seconds from the Unix epoch (1970-01-01) to the v3Time epoch (2000-01-01).
inline constexpr int64_t kUnixEpochOffset = 946684800;
// floor(2^64 / 1000): one millisecond as a v3Time fraction.
inline constexpr uint64_t kFractionPerMillisecond = 18446744073709551ULL;

// Whole seconds since the v3Time epoch, fraction 0.
v3Time v3TimeFromSeconds(int64_t seconds);
// Unix time (seconds since 1970-01-01 UTC), fraction 0.
v3Time v3TimeFromUnix(int64_t unixSeconds);
// A clock reading: Unix seconds plus a millisecond part (0 to 999), fraction ms * floor(2^64/1000).
v3Time v3TimeFromClockReading(int64_t unixSeconds, uint32_t milliseconds);
// The whole seconds of t (its high half, signed).
int64_t v3TimeSeconds(v3Time t);
// t plus a number of milliseconds: whole seconds for every 1000, the rest as fraction.
v3Time v3TimeAddMs(v3Time t, uint64_t milliseconds);

// 1 when a moment `when` is past at time `now`, that is now > when (signed); equal times are not past.
int v3TimeIsPast(v3Time when, v3Time now);

// Reads the real system clock, bypassing CurrentEnv(); the real Env's Now() is built on this.
v3Time v3SystemTimeNow();
