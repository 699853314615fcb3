/*
 * Checks times held as signed whole seconds since 1 January 2000 in hi and a fraction in units of
 * 2^-64 s in lo. The breakdown into calendar fields is compared with a table of known dates and
 * with a day-by-day walk that does its own counting, then tried on extreme inputs. The remaining
 * tests cover leap years, names, conversions, ordering and the current time, read once through a
 * fake environment and once from the real clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

#include "base/env.h"
#include "base/fake_env.h"
#include "base/int128.h"
#include "base/platform/system_clock.h"
#include "base/v3_time.h"

namespace {

constexpr int64_t kDay = 86400;

// Month, day and yearDay count from zero and weekday 0 is Sunday. So 29 February 2000 is month 1,
// day 28, yearDay 31 + 28 = 59.
struct ClockCase {
  int64_t seconds;
  int64_t year;
  uint32_t month, day, weekday, yearDay, hour, minute, second;
};

void expectClock(const ClockCase& c) {
  // Adds the seconds to every failure message below, since the line number alone would not tell
  // which table row failed.
  SCOPED_TRACE(c.seconds);
  v3ClockInfo info{};
  ASSERT_EQ(v3TimeToClock(&info, v3TimeFromSeconds(c.seconds)), 0);
  EXPECT_EQ(info.year, c.year);
  EXPECT_EQ(info.month, c.month);
  EXPECT_EQ(info.day, c.day);
  EXPECT_EQ(info.weekday, c.weekday);
  EXPECT_EQ(info.yearDay, c.yearDay);
  EXPECT_EQ(info.hour, c.hour);
  EXPECT_EQ(info.minute, c.minute);
  EXPECT_EQ(info.second, c.second);
}

TEST(TimeToClock, BreaksDownAroundLeapDaysYearEndsAndTheEpoch) {
  const ClockCase cases[] = {
      {0, 2000, 0, 0, 6, 0, 0, 0, 0},                            // the epoch, a Saturday
      {5097600, 2000, 1, 28, 2, 59, 0, 0, 0},                    // 29 February 2000, a Tuesday
      {5183999, 2000, 1, 28, 2, 59, 23, 59, 59},                 // its last second
      {5184000, 2000, 2, 0, 3, 60, 0, 0, 0},                     // 1 March 2000
      {31622399, 2000, 11, 30, 0, 365, 23, 59, 59},              // 31 December 2000, day 365 of a leap year
      {31622400, 2001, 0, 0, 1, 0, 0, 0, 0},                     // 1 January 2001, a Monday
      {31622400 + 58 * kDay, 2001, 1, 27, 3, 58, 0, 0, 0},       // 28 February 2001
      {31622400 + 59 * kDay, 2001, 2, 0, 4, 59, 0, 0, 0},        // 1 March 2001 follows it
      {-1, 1999, 11, 30, 5, 364, 23, 59, 59},                    // 31 December 1999, a Friday
      {-kDay, 1999, 11, 30, 5, 364, 0, 0, 0},                    // its midnight, also a Friday
      {-kDay - 1, 1999, 11, 29, 4, 363, 23, 59, 59},             // 30 December 1999
      {-946684800, 1970, 0, 0, 4, 0, 0, 0, 0},                   // the Unix epoch, a Thursday
      {-3155673600, 1900, 0, 0, 1, 0, 0, 0, 0},                  // 1 January 1900, a Monday
      {1234567890 - 946684800, 2009, 1, 12, 5, 43, 23, 31, 30},  // Unix 1234567890
  };
  // The negative rows need division that rounds down. Second -1 belongs to day -1 at second 86399,
  // which is 23:59:59, while truncating division would put it in day 0.
  for (const ClockCase& c : cases) expectClock(c);
}

TEST(TimeToClock, KeepsTheFraction) {
  v3ClockInfo info{};
  // The fraction counts forward even before the epoch: this time is second -1 plus a part of a
  // second, so it still falls in second 59 and lo passes through unchanged.
  ASSERT_EQ(v3TimeToClock(&info, v3Time{static_cast<uint64_t>(-1), 0xABCDEF0123456789ULL}), 0);
  EXPECT_EQ(info.fraction, 0xABCDEF0123456789ULL);
  EXPECT_EQ(info.second, 59u);
}

TEST(TimeToClock, RefusesANullResult) { EXPECT_EQ(v3TimeToClock(nullptr, v3TimeFromSeconds(0)), -1); }

// Kept apart from v3IsLeapYear, which follows other rules before 1753, so that the walk does not
// depend on the library it checks.
bool gregorianLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month counts from zero, so 1 is February.
int64_t daysInMonth(int64_t year, uint32_t month) {
  static const int64_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && gregorianLeap(year) ? 29 : kLengths[month];
}

// Walks the calendar one day at a time from 1753 to 2600 and compares every day (its first, a middle
// and its last second) with the breakdown. The walk knows nothing but month lengths.
TEST(TimeToClock, DayByDayAgreesWithTheGregorianCalendar) {
  int64_t daysFrom1753 = 0;
  for (int64_t y = 1753; y < 2000; ++y) daysFrom1753 += gregorianLeap(y) ? 366 : 365;
  // The 247 years from 1753 to 1999 hold 59 leap days, so the walk starts at day -(247 * 365 + 59)
  // = -90214. For the weekday, 6 - 90214 leaves remainder -6, as C++ remainders take the sign of
  // the dividend; adding 7 gives 1, a Monday.
  int64_t day = -daysFrom1753;  // day number of 1753-01-01 relative to the epoch
  // 2000-01-01 is a Saturday (6).
  uint32_t weekday = static_cast<uint32_t>(((6 - daysFrom1753) % 7 + 7) % 7);
  int failures = 0;
  for (int64_t year = 1753; year <= 2600; ++year) {
    uint32_t yearDay = 0;
    for (uint32_t month = 0; month < 12; ++month) {
      for (uint32_t mday = 0; mday < daysInMonth(year, month); ++mday) {
        // 45296 is 12:34:56, which gives hour, minute and second different values, so swapped
        // fields would be noticed.
        for (int64_t offset : {int64_t{0}, int64_t{45296}, kDay - 1}) {
          v3ClockInfo info{};
          const int rc = v3TimeToClock(&info, v3TimeFromSeconds(day * kDay + offset));
          const bool ok = rc == 0 && info.year == year && info.month == month && info.day == mday &&
                          info.weekday == weekday && info.yearDay == yearDay &&
                          info.hour == static_cast<uint32_t>(offset / 3600) &&
                          info.minute == static_cast<uint32_t>(offset / 60 % 60) &&
                          info.second == static_cast<uint32_t>(offset % 60);
          // Every mismatch is counted, but only the first five are printed, since one wrong rule
          // could fail on hundreds of thousands of days.
          if (!ok && ++failures <= 5) {
            ADD_FAILURE() << "day " << day << " offset " << offset << ": want " << year << "-" << month << "-"
                          << mday << " wd " << weekday << " yd " << yearDay << ", got rc " << rc << " "
                          << info.year << "-" << info.month << "-" << info.day << " wd " << info.weekday
                          << " yd " << info.yearDay << " " << info.hour << ":" << info.minute << ":"
                          << info.second;
          }
        }
        // The three counters move together once per day. day runs on through the whole walk,
        // yearDay restarts each year, and weekday wraps after Saturday.
        ++day;
        ++yearDay;
        weekday = (weekday + 1) % 7;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(TimeToClock, CenturyLeapRules) {
  // 2100 is not a leap year: 1 March follows 28 February. 2400 is: 29 February exists.
  v3ClockInfo info{};  // Unix 4107542400 is 2100-03-01
  ASSERT_EQ(v3TimeToClock(&info, v3TimeFromUnix(4107542400LL)), 0);
  EXPECT_EQ(info.year, 2100);
  EXPECT_EQ(info.month, 2u);
  EXPECT_EQ(info.day, 0u);
  // One day before 1 March must be 28 February, which is day 27 when counted from zero.
  ASSERT_EQ(v3TimeToClock(&info, v3TimeFromUnix(4107542400LL - kDay)), 0);
  EXPECT_EQ(info.month, 1u);
  EXPECT_EQ(info.day, 27u);
  // Unix 13574563200 is 2400-02-29.
  ASSERT_EQ(v3TimeToClock(&info, v3TimeFromUnix(13574563200LL)), 0);
  EXPECT_EQ(info.year, 2400);
  EXPECT_EQ(info.month, 1u);
  EXPECT_EQ(info.day, 28u);
  EXPECT_EQ(info.yearDay, 59u);
}

TEST(TimeToClock, ExtremeTimesDoNotFault) {
  // Far outside any calendar use the breakdown may refuse, but must stay within its tables.
  std::mt19937_64 rng(7);
  const int64_t extremes[] = {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1, -(1LL << 62), 1LL << 62};
  for (int64_t s : extremes) {
    v3ClockInfo info{};
    const int rc = v3TimeToClock(&info, v3TimeFromSeconds(s));
    EXPECT_TRUE(rc == 0 || rc == -1);
    // A refused time promises no fields, so the ranges are checked only after success.
    if (rc == 0) {
      EXPECT_LT(info.month, 12u);
      EXPECT_LT(info.hour, 24u);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const int64_t s = static_cast<int64_t>(rng());
    // Zeroing info first lets the range checks below run even when the time is refused: untouched
    // fields pass, and a field written out of range fails.
    v3ClockInfo info{};
    const int rc = v3TimeToClock(&info, v3TimeFromSeconds(s));
    ASSERT_TRUE(rc == 0 || rc == -1);
    ASSERT_LT(info.weekday, 7u);
    ASSERT_LT(info.second, 60u);
  }
}

// From 1753 on the century rule applies, so 1900 is not a leap year. Earlier, 1700 and 1100 are
// leap years because divisibility by four is enough. Near zero the rows are irregular: 8 is a leap
// year but 4 and 0 are not, and the negative leap years listed (-9, -12 and -45) are multiples of
// three, while -48 is not one.
TEST(IsLeapYear, RulesOfEachEra) {
  const struct {
    int64_t year;
    int leap;
  } cases[] = {{2000, 1}, {1900, 0}, {2004, 1}, {2100, 0}, {2400, 1}, {1753, 0}, {1756, 1}, {1752, 1},
               {1700, 1}, {1100, 1}, {1101, 0}, {8, 1},    {7, 0},    {4, 0},    {0, 0},    {-8, 0},
               {-9, 1},   {-12, 1},  {-13, 0},  {-45, 1},  {-44, 0},  {-46, 0},  {-48, 0},  {-400, 0}};
  for (const auto& c : cases) EXPECT_EQ(v3IsLeapYear(c.year), c.leap) << c.year;
}

// The tables are indexed with the zero-based month and the weekday that the breakdown yields.
TEST(TimeNames, MonthsAndDays) {
  EXPECT_EQ(std::string(kMonthNames[0]), "January");
  EXPECT_EQ(std::string(kMonthNames[1]), "Feburary");
  EXPECT_EQ(std::string(kMonthNames[11]), "December");
  EXPECT_EQ(std::string(kDayNames[0]), "Sunday");
  EXPECT_EQ(std::string(kDayNames[6]), "Saturday");
}

TEST(TimeConversions, UnixAndClockReadings) {
  const v3Time epoch = v3TimeFromUnix(946684800);
  EXPECT_EQ(epoch.hi, 0u);
  EXPECT_EQ(epoch.lo, 0u);
  const v3Time half = v3TimeFromClockReading(946684800 + 10, 500);
  EXPECT_EQ(v3TimeSeconds(half), 10);
  // One millisecond is 2^64 / 1000 rounded down, 18446744073709551 units. Half a second therefore
  // comes out as 500 times that, 308 units short of 2^63.
  EXPECT_EQ(half.lo, 9223372036854775500ULL);
  const v3Time almost = v3TimeFromClockReading(946684800, 999);
  EXPECT_EQ(almost.hi, 0u);
  EXPECT_EQ(almost.lo, 999 * 18446744073709551ULL);
  // Before the Unix epoch offset the seconds go negative and the fraction stays.
  const v3Time before = v3TimeFromClockReading(0, 250);
  // The fraction still adds to the negative seconds, so this time is -946684800 + 0.25, not
  // -946684800.25.
  EXPECT_EQ(v3TimeSeconds(before), -946684800);
  EXPECT_EQ(before.lo, 250 * 18446744073709551ULL);
}

TEST(TimeConversions, AddingMillisecondsCarriesWholeSeconds) {
  // 2500 ms splits into 2 whole seconds and 500 ms of fraction: 5 + 2 = 7.
  const v3Time t = v3TimeAddMs(v3TimeFromSeconds(5), 2500);
  EXPECT_EQ(v3TimeSeconds(t), 7);
  EXPECT_EQ(t.lo, 500 * 18446744073709551ULL);
  // A fraction near a whole second carries into the seconds.
  const v3Time u = v3TimeAddMs(v3Time{5, 600 * 18446744073709551ULL}, 600);
  EXPECT_EQ(v3TimeSeconds(u), 6);
  EXPECT_EQ(u.lo, 3689348814741909584ULL);  // 1200 ms of fraction less 2^64
  // Crossing the epoch takes hi from all ones to 0, the wrap that signed seconds need.
  EXPECT_EQ(v3TimeSeconds(v3TimeAddMs(v3TimeFromSeconds(-1), 1000)), 0);
}

TEST(TimeConversions, PastMeansStrictlyEarlier) {
  const v3Time now{100, 0};
  EXPECT_EQ(v3TimeIsPast(now, now), 0);
  // Taking one unit from {100, 0} borrows from the seconds and gives {99, 2^64 - 1}, so the
  // comparison has to cover both halves.
  EXPECT_EQ(v3TimeIsPast(v3Int128Sub(now, v3Int128FromU32(1)), now), 1);  // 2^-64 s earlier
  EXPECT_EQ(v3TimeIsPast(v3Int128Add(now, v3Int128FromU32(1)), now), 0);
  // Signed: a time before the epoch is earlier than one after it.
  EXPECT_EQ(v3TimeIsPast(v3TimeFromSeconds(-5), v3TimeFromSeconds(5)), 1);
  // As an unsigned number the hi of -5 would be 2^64 - 5, and both of these answers would turn
  // round.
  EXPECT_EQ(v3TimeIsPast(v3TimeFromSeconds(5), v3TimeFromSeconds(-5)), 0);
}

TEST(TimeNow, ReadsTheInstalledEnv) {
  FakeEnv fake(v3Time{12345, 678});
  // Declared after fake and so destroyed before it, which means the fake outlives the scope that
  // refers to it.
  ScopedEnv scope(&fake);
  v3Time t{};
  ASSERT_EQ(v3TimeNow(&t), 0);
  EXPECT_EQ(t.hi, 12345u);
  EXPECT_EQ(t.lo, 678u);
  EXPECT_EQ(v3TimeNow(nullptr), -1);
}

TEST(TimeNow, RealClockIsUtcSinceTwoThousand) {
  const SystemClockReading reading = ReadSystemClock();
  EXPECT_LT(reading.milliseconds, 1000u);
  // The two readings of the C library clock bracket the one under test, so a slow run widens the
  // allowed range instead of failing.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const v3Time now = v3SystemTimeNow();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  // Generous bounds: this checks the epoch shift, not the clock's speed.
  EXPECT_GE(v3TimeSeconds(now), before - 946684800 - 1);
  EXPECT_LE(v3TimeSeconds(now), after - 946684800 + 1);
}

}  // namespace
