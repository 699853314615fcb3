#include "base/v3_time.h"

#include "base/env.h"

const char* const kMonthNames[12] = {"January", "Feburary", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerCommonYear = 365 * kSecondsPerDay;
constexpr int64_t kSecondsPerLeapYear = 366 * kSecondsPerDay;
// Length of the mean Gregorian year (365.2425 days); gives the first estimate of the year.
constexpr int64_t kSecondsPerMeanYear = 31556952;
// 2000-01-01, day 0 of the epoch, was a Saturday (weekday 6).
constexpr int64_t kEpochWeekday = 6;

// Days before each month in a common year; index 12 is the whole year.
constexpr int64_t kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Last valid day number (from 0) of each month; February allows its 29th in every year.
constexpr int64_t kLastDayOfMonth[12] = {30, 28, 30, 29, 30, 29, 30, 30, 29, 30, 29, 30};
// Day of the year (from 0) of 28 February; later days of a leap year are shifted by its leap day.
constexpr int64_t kLastDayOfFebruaryCommon = 58;

int64_t yearLength(int64_t year) { return v3IsLeapYear(year) ? kSecondsPerLeapYear : kSecondsPerCommonYear; }

int64_t floorDiv(int64_t x, int64_t y) {
  int64_t q = x / y;
  if (x % y != 0 && (x < 0) != (y < 0)) --q;
  return q;
}

}  // namespace

int v3TimeNow(v3Time* out) {
  if (out == nullptr) return -1;
  *out = CurrentEnv().Now();
  return 0;
}

uint64_t v3MonotonicMs() { return CurrentEnv().MonotonicMs(); }

int v3TimeToClock(v3ClockInfo* out, v3Time t) {
  if (out == nullptr) return -1;
  const int64_t s = static_cast<int64_t>(t.hi);
  out->fraction = t.lo;
  out->weekday = static_cast<uint32_t>(v3Mod64(v3Mod64(floorDiv(s, kSecondsPerDay), 7) + kEpochWeekday, 7));

  int64_t y = s / kSecondsPerMeanYear;
  int64_t r = s - y * kSecondsPerCommonYear;
  if (r < 0) {
    --y;
    r += kSecondsPerCommonYear;
  }
  // Leap days between 2000-01-01 and the start of year 2000 + y (negative before the epoch).
  int64_t w = y / 400 - y / 100 + y / 4;
  if (y >= 0) {
    ++w;                              // the year 2000 itself
    if (v3IsLeapYear(2000 + y)) --w;  // its own leap day is not yet past
  }
  r -= w * kSecondsPerDay;
  int64_t year;
  if (r < 0) {
    year = 1999 + y;
    r += yearLength(year);
  } else {
    year = 2000 + y;
  }
  if (r >= yearLength(year)) {
    r -= yearLength(year);
    ++year;
  }
  out->year = year;
  out->second = static_cast<uint32_t>(v3Mod64(r, 60));
  out->minute = static_cast<uint32_t>(v3Mod64(r / 60, 60));
  out->hour = static_cast<uint32_t>(v3Mod64(r / 3600, 24));
  const int64_t yearDay = r / kSecondsPerDay;
  out->yearDay = static_cast<uint32_t>(yearDay);
  // Only a time far outside any calendar use leaves the remainder outside the year.
  if (yearDay < 0) return -1;

  int64_t m = yearDay / 30;
  if (m > 11) m = 11;
  int64_t dayNumber = yearDay;
  if (v3IsLeapYear(year) && yearDay > kLastDayOfFebruaryCommon) {
    if (yearDay < kDaysBeforeMonth[m] + 1) --m;
    if (yearDay >= kDaysBeforeMonth[m + 1] + 1) ++m;
    if (m > 1) dayNumber = yearDay - 1;
  } else {
    if (yearDay < kDaysBeforeMonth[m]) --m;
    if (yearDay >= kDaysBeforeMonth[m + 1]) ++m;
  }
  out->month = static_cast<uint32_t>(m);
  if (m >= 12) return -1;
  const int64_t day = dayNumber - kDaysBeforeMonth[m];
  out->day = static_cast<uint32_t>(day);
  if (day > kLastDayOfMonth[m]) return -1;
  return 0;
}

int v3IsLeapYear(int64_t year) {
  if (year > 1752) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
  if (year >= 8) return year % 4 == 0 ? 1 : 0;
  if (year >= -45 && year <= -9) return year % 3 == 0 ? 1 : 0;
  return 0;
}
