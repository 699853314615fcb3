/*
 * Checks the rules that decide when work may run: hours windows, battery state and CPU share. Text
 * is parsed into a policy, and the decision is then a function of that policy, a moment, the
 * battery and override flags, and a callback giving the UTC offset. Passing moment and offset in
 * lets most tests use fixed UTC times, while the daylight saving test switches the process to a
 * real zone. The power supply tests cover where the battery flag can come from, first with values
 * in memory and then with a directory tree.
 */
#include "steer/schedule_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/platform/local_time.h"
#include "support/test_files.h"

namespace {

// Stands in for the zone lookup with an offset of zero at every moment, so local time equals UTC
// and the expected values do not depend on the machine's zone.
int64_t utc(int64_t) { return 0; }

// Unix seconds of a UTC calendar time.
int64_t at(int year, int month, int day, int hour, int minute) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // timegm reads the fields as UTC whatever TZ says, so these moments stay right while ZoneTest
  // has another zone set. mktime would shift them.
  return static_cast<int64_t>(timegm(&t));
}

SchedulePolicy hours(const char* text) {
  std::vector<std::string> problems;
  SchedulePolicy policy = ParseSchedulePolicy(text, nullptr, nullptr, &problems);
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be used
  // in a function that returns a policy.
  EXPECT_TRUE(problems.empty()) << text << ": " << (problems.empty() ? "" : problems[0]);
  return policy;
}

TEST(SchedulePolicy, ParsesTheKeysAndNamesWhatItCannotRead) {
  struct Case {
    const char* hours;
    const char* battery;
    const char* share;
    // The full message, which repeats key and value and then names the part at fault, so a user
    // can find it in the setting.
    const char* problem;  // nullptr: none
  };
  const Case cases[] = {
      {"22:00-07:00", "pause", "50", nullptr},
      {"Mon-Fri 18:00-08:00,Sat-Sun", "run", "100", nullptr},
      {"Fri-Mon 00:00-00:00", nullptr, "1", nullptr},
      {"22:00-7:00", nullptr, nullptr,
       "hours=22:00-7:00: \"22:00-7:00\" is not a time range such as 22:00-07:00"},
      {"Mon-Fry 18:00-08:00", nullptr, nullptr,
       "hours=Mon-Fry 18:00-08:00: \"Mon-Fry\" is not a day or a range of days (Mon, Tue, Wed, Thu, Fri, "
       "Sat, Sun)"},
      {"24:00-01:00", nullptr, nullptr,
       "hours=24:00-01:00: \"24:00-01:00\" is not a time range such as 22:00-07:00"},
      {"22:00-07:00,", nullptr, nullptr, "hours=22:00-07:00,: an empty window"},
      {nullptr, "sometimes", nullptr, "on_battery=sometimes: neither pause nor run"},
      {nullptr, nullptr, "0", "cpu_share=0: not a whole percent from 1 to 100"},
      {nullptr, nullptr, "50%", "cpu_share=50%: not a whole percent from 1 to 100"},
      {nullptr, nullptr, "101", "cpu_share=101: not a whole percent from 1 to 100"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const SchedulePolicy policy = ParseSchedulePolicy(c.hours, c.battery, c.share, &problems);
    if (c.problem == nullptr) {
      // The streamed message is evaluated only when the check fails, and then the list has a first
      // element.
      EXPECT_TRUE(problems.empty()) << problems[0];
      EXPECT_TRUE(ScheduleHasPolicy(policy));
    } else {
      // One bad value must give exactly one problem. These rows set a single key, so a policy that
      // is still on afterwards could only come from the value that was refused.
      ASSERT_EQ(problems.size(), 1u) << c.problem;
      EXPECT_EQ(problems[0], c.problem);
      // The policy that could not be read is off.
      EXPECT_FALSE(ScheduleHasPolicy(policy)) << c.problem;
    }
  }
  std::vector<std::string> problems;
  // Keys that are not set are no problem and leave no policy in force.
  EXPECT_FALSE(ScheduleHasPolicy(ParseSchedulePolicy(nullptr, nullptr, nullptr, &problems)));
  const SchedulePolicy policy = ParseSchedulePolicy(nullptr, "pause", "50", &problems);
  EXPECT_TRUE(policy.pauseOnBattery);
  EXPECT_EQ(policy.cpuShare, 50u);
}

TEST(SchedulePolicy, WindowsAcrossMidnightAndWeekEnds) {
  // 2026-12-14 is a Monday.
  struct Case {
    const char* hours;
    int64_t now;
    bool open;
    // The moment at which inWindow next flips, or 0 when it does not.
    int64_t next;
  };
  // A window includes its start and excludes its end: 22:00 is open, 07:00 is closed. Windows that
  // overlap or touch count as one, so on Saturday at 07:59 the next change is Monday 00:00 and not
  // 08:00, when Friday's window ends inside the whole Saturday. A window past midnight belongs to
  // the day it starts on: Tuesday 07:59 is open through Monday's evening.
  const Case cases[] = {
      {"22:00-07:00", at(2026, 12, 14, 21, 59), false, at(2026, 12, 14, 22, 0)},
      {"22:00-07:00", at(2026, 12, 14, 22, 0), true, at(2026, 12, 15, 7, 0)},
      {"22:00-07:00", at(2026, 12, 15, 6, 59), true, at(2026, 12, 15, 7, 0)},
      {"22:00-07:00", at(2026, 12, 15, 7, 0), false, at(2026, 12, 15, 22, 0)},
      // Weekday evenings into the next morning, whole weekends: Friday's evening runs into Saturday,
      // which is whole, and Sunday ends at midnight, since Sunday's evening is not a weekday's.
      {"Mon-Fri 18:00-08:00,Sat-Sun", at(2026, 12, 18, 17, 59), false, at(2026, 12, 18, 18, 0)},
      {"Mon-Fri 18:00-08:00,Sat-Sun", at(2026, 12, 19, 7, 59), true, at(2026, 12, 21, 0, 0)},
      {"Mon-Fri 18:00-08:00,Sat-Sun", at(2026, 12, 20, 23, 59), true, at(2026, 12, 21, 0, 0)},
      {"Mon-Fri 18:00-08:00,Sat-Sun", at(2026, 12, 21, 0, 0), false, at(2026, 12, 21, 18, 0)},
      {"Mon-Fri 18:00-08:00,Sat-Sun", at(2026, 12, 22, 7, 59), true, at(2026, 12, 22, 8, 0)},
      // A range of days across the week's end, 24 hours from midnight each.
      {"Fri-Mon 00:00-00:00", at(2026, 12, 17, 12, 0), false, at(2026, 12, 18, 0, 0)},
      {"Fri-Mon 00:00-00:00", at(2026, 12, 21, 23, 59), true, at(2026, 12, 22, 0, 0)},
      // Whole days only: nothing ever changes within the horizon when every day is named.
      {"Sun-Sat", at(2026, 12, 17, 12, 0), true, 0},
  };
  for (const Case& c : cases) {
    const ScheduleDecision d = DecideSchedule(hours(c.hours), c.now, false, false, utc);
    EXPECT_EQ(d.inWindow, c.open) << c.hours << " at " << c.now;
    EXPECT_EQ(d.nextChange, c.next) << c.hours << " at " << c.now;
  }
}

TEST(SchedulePolicy, AClockStepIsJustAnotherMoment) {
  // The decision holds no state: after a step of the clock it is the decision of the new moment.
  const SchedulePolicy policy = hours("22:00-07:00");
  EXPECT_TRUE(DecideSchedule(policy, at(2026, 12, 14, 23, 0), false, false, utc).inWindow);
  EXPECT_FALSE(DecideSchedule(policy, at(2026, 12, 14, 12, 0), false, false, utc).inWindow);  // back 11 h
  EXPECT_TRUE(DecideSchedule(policy, at(2026, 12, 15, 3, 0), false, false, utc).inWindow);    // on 15 h
}

// Runs a test with the process in the Europe/Berlin zone and puts the environment back afterwards.
// TZ belongs to the whole process, so a value left behind would reach later tests.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no zone data";
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    if (hadTz_) oldTz_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ; changing the variable alone need not affect
    // conversions such as localtime_r.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Kept apart from the text, since an unset TZ and an empty one mean different things to the C
  // library.
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(ZoneTest, WindowsFollowLocalTimeAcrossDaylightSavingChanges) {
  // 2026-10-25 01:00 UTC: 03:00 CEST becomes 02:00 CET, so 02:00 to 03:00 local passes twice.
  const SchedulePolicy autumn = hours("02:30-04:00");
  // 00:29 UTC is 02:29 CEST, one minute before the window opens.
  ScheduleDecision d = DecideSchedule(autumn, at(2026, 10, 25, 0, 29), false, false, SysUtcOffsetAt);
  EXPECT_FALSE(d.inWindow);
  EXPECT_EQ(d.nextChange, at(2026, 10, 25, 0, 30));  // 02:30 CEST, the first 02:30
  // In the repeated hour (02:00 to 02:59 CET) the window stays open: its edge was passed once.
  for (const int64_t now : {at(2026, 10, 25, 1, 0), at(2026, 10, 25, 1, 15), at(2026, 10, 25, 1, 59)}) {
    d = DecideSchedule(autumn, now, false, false, SysUtcOffsetAt);
    EXPECT_TRUE(d.inWindow) << now;
    EXPECT_EQ(d.nextChange, at(2026, 10, 25, 3, 0)) << now;  // 04:00 CET
  }
  // 2026-03-29 01:00 UTC: 02:00 CET becomes 03:00 CEST; an edge at 02:30 is taken at the jump.
  const SchedulePolicy spring = hours("02:30-05:00");
  d = DecideSchedule(spring, at(2026, 3, 29, 0, 59), false, false, SysUtcOffsetAt);
  EXPECT_FALSE(d.inWindow);
  // 02:30 does not exist on this day: the clock goes from 01:59 CET to 03:00 CEST, so the window
  // opens at the first moment after the gap.
  EXPECT_EQ(d.nextChange, at(2026, 3, 29, 1, 0));
  d = DecideSchedule(spring, at(2026, 3, 29, 1, 0), false, false, SysUtcOffsetAt);
  EXPECT_TRUE(d.inWindow);
  EXPECT_EQ(d.nextChange, at(2026, 3, 29, 3, 0));  // 05:00 CEST
  EXPECT_EQ(SysLocalTimeText(at(2026, 3, 29, 1, 0)), "Sun 2026-03-29 03:00 CEST");
}

TEST(SchedulePolicy, BatteryAndShareAndTheOverride) {
  std::vector<std::string> problems;
  const SchedulePolicy policy = ParseSchedulePolicy("22:00-07:00", "pause", "30", &problems);
  // Noon lies outside the window, so inWindow is false here unless the override is on.
  const int64_t noon = at(2026, 12, 14, 12, 0);
  ScheduleDecision d = DecideSchedule(policy, noon, true, false, utc);
  EXPECT_FALSE(d.inWindow);
  // Window and battery are reported separately: the battery flag is set although the closed window
  // already holds the work back.
  EXPECT_TRUE(d.batteryPause);
  EXPECT_EQ(d.cpuShare, 30u);
  d = DecideSchedule(policy, noon, false, false, utc);
  EXPECT_FALSE(d.batteryPause);
  // The override lifts the three limits together: the window reads as open, the battery no longer
  // pauses, and the share goes from 30 back to 100.
  d = DecideSchedule(policy, noon, true, true, utc);
  EXPECT_TRUE(d.overridden);
  EXPECT_TRUE(d.inWindow);
  EXPECT_FALSE(d.batteryPause);
  EXPECT_EQ(d.cpuShare, 100u);
}

TEST(PowerSupplies, OnBatteryOnlyWhenABatteryDischargesAndNothingElseIsOnline) {
  const PowerSupply discharging{"BAT0", "Battery", "Discharging", false, false};
  const PowerSupply charging{"BAT0", "Battery", "Charging", false, false};
  const PowerSupply full{"BAT1", "Battery", "Full", false, false};
  const PowerSupply mainsOn{"AC", "Mains", "", true, true};
  const PowerSupply mainsOff{"AC", "Mains", "", true, false};
  const PowerSupply usbC{"ucsi-source-psy-USBC000:001", "USB", "", true, true};
  struct Case {
    std::vector<PowerSupply> supplies;
    bool onBattery;
  };
  // With no supplies, as on a desktop, the answer is false. A battery counts by its status, so one
  // that is charging or full does not make it true even with mains off, while one discharging
  // battery among several is enough. Any supply that is online outweighs it, USB as well as mains.
  const Case cases[] = {
      {{}, false},
      {{discharging}, true},
      {{discharging, mainsOff}, true},
      {{discharging, mainsOn}, false},
      {{discharging, usbC}, false},
      {{charging, mainsOff}, false},
      {{full}, false},
      {{full, discharging}, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(PowerOnBattery(cases[i].supplies), cases[i].onBattery) << i;
}

TEST(PowerSupplies, AreReadFromTheTreeTheSettingNames) {
  qwktest::TempDir tree;
  ASSERT_TRUE(tree.ok());
  std::filesystem::create_directories(tree / "BAT0");
  std::filesystem::create_directories(tree / "ucsi-source-psy-USBC000:001");
  // A directory without a type file must be passed over, which is why two supplies are expected
  // from three directories.
  std::filesystem::create_directories(tree / "not-a-supply");
  qwktest::WriteFileText(tree / "BAT0" / "type", "Battery\n");
  qwktest::WriteFileText(tree / "BAT0" / "status", "Discharging\n");
  qwktest::WriteFileText(tree / "ucsi-source-psy-USBC000:001" / "type", "USB\n");
  qwktest::WriteFileText(tree / "ucsi-source-psy-USBC000:001" / "online", "0\n");
  setenv(kPowerSupplyDirVariable, tree.path().c_str(), 1);
  std::vector<PowerSupply> supplies = SysPowerSupplies();
  ASSERT_EQ(supplies.size(), 2u);
  // The indexes rely on BAT0 coming before the USB entry, an order that directory iteration alone
  // does not promise. The line ends in the files must be gone from the values too.
  EXPECT_EQ(supplies[0].name, "BAT0");
  EXPECT_EQ(supplies[0].status, "Discharging");
  EXPECT_TRUE(supplies[1].hasOnline);
  EXPECT_TRUE(PowerOnBattery(supplies));
  // The USB-C charger is plugged in: mains.
  qwktest::WriteFileText(tree / "ucsi-source-psy-USBC000:001" / "online", "1\n");
  // The tree is read again on this call, so the charger's new state shows without any reset.
  EXPECT_FALSE(PowerOnBattery(SysPowerSupplies()));
  unsetenv(kPowerSupplyDirVariable);
}

}  // namespace
