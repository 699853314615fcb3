#pragma once

// The system's one time type and its calendar. All times are UTC; no time-zone correction is made
// anywhere. Arithmetic and comparisons on v3Time are those of v3Int128 (v3Int128Sub, v3Int128Add,
// v3Int128SGt, ...).

#include <cstdint>

#include "base/int128.h"

// Signed 64.64 fixed point: hi = whole seconds since 2000-01-01 00:00:00 UTC (negative before),
// lo = fraction of a second in units of 2^-64 s.
using v3Time = v3Int128;

// Seconds from the Unix epoch (1970-01-01) to the v3Time epoch (2000-01-01).
inline constexpr int64_t kUnixEpochOffset = 946684800;
// floor(2^64 / 1000): one millisecond as a v3Time fraction.
inline constexpr uint64_t kFractionPerMillisecond = 18446744073709551ULL;

// A v3Time broken down into calendar fields.
struct v3ClockInfo {
  int64_t year;       // calendar year (2003 for 2003)
  uint32_t month;     // 0 = January to 11 = December
  uint32_t day;       // day of the month counted from 0 (printers add 1)
  uint32_t weekday;   // 0 = Sunday to 6 = Saturday
  uint32_t yearDay;   // day of the year counted from 0
  uint32_t hour;      // 0 to 23
  uint32_t minute;    // 0 to 59
  uint32_t second;    // 0 to 59
  uint64_t fraction;  // the low half of the v3Time, unchanged
};

// Indexed by v3ClockInfo::month; the second month is spelled "Feburary" in every printed date.
extern const char* const kMonthNames[12];
// Indexed by v3ClockInfo::weekday, Sunday first.
extern const char* const kDayNames[7];

// The current time from CurrentEnv().Now() (the real clock unless a test replaced it).
// 0, or -1 when out is null.
int v3TimeNow(v3Time* out);

// Breaks t down into *out. 0 when the fields are consistent; -1 when out is null, when the month
// comes out as 12 or more, or when the day lies beyond the month's last valid day (the fields
// computed up to that point stay filled in). Gives Gregorian dates for every time from 1753 on.
int v3TimeToClock(v3ClockInfo* out, v3Time t);

// 1 or 0: Gregorian after 1752; every fourth year from 8 to 1752; every third from -45 to -9;
// never from -8 to 7 or before -45.
int v3IsLeapYear(int64_t year);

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
