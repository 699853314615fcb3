#pragma once

// The system's one time type and its calendar. All times are UTC; no time-zone correction is made
// anywhere. Arithmetic and comparisons on v3Time are those of v3Int128 (v3Int128Sub, v3Int128Add,
// v3Int128SGt, ...).

#include <cstdint>

#include "base/int128.h"
#include "base/time_value.h"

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

// CurrentEnv().MonotonicMs(): milliseconds of a clock that only moves forward, for measuring
// intervals; unlike v3TimeNow it does not jump when the system's clock is set.
uint64_t v3MonotonicMs();

// Breaks t down into *out. 0 when the fields are consistent; -1 when out is null, when the month
// comes out as 12 or more, or when the day lies beyond the month's last valid day (the fields
// computed up to that point stay filled in). Gives Gregorian dates for every time from 1753 on.
int v3TimeToClock(v3ClockInfo* out, v3Time t);

// 1 or 0: Gregorian after 1752; every fourth year from 8 to 1752; every third from -45 to -9;
// never from -8 to 7 or before -45.
int v3IsLeapYear(int64_t year);
