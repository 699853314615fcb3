#pragma once

// The [schedule] policies of client.cfg and the one function that decides, from the clock, the
// power supplies and the policies, whether a core may run now, whether it is to be frozen, the
// share of a processor it may use and when the decision changes next. Nothing here reads a clock
// or a file: the caller hands in the time, the power facts and the zone's offsets, so tests decide
// on a fake clock.
//
//   hours=22:00-07:00                   every day from 22:00 to 07:00 the next morning
//   hours=Mon-Fri 18:00-08:00,Sat-Sun   weekday evenings into the next morning, and whole weekends
//   on_battery=pause                    freeze the core while the machine runs on battery (default run)
//   cpu_share=50                        the core may use half of one processor (default 100)

#include <cstdint>
#include <string>
#include <vector>

#include "base/platform/power_supply.h"

// Weekdays as bits: bit 0 Sunday to bit 6 Saturday.
inline constexpr uint32_t kEveryDay = 0x7F;
inline constexpr uint32_t kMinutesPerDay = 1440;
// The lowest share a core may be given: below it a core would hardly make progress.
inline constexpr uint32_t kCpuShareMin = 1;
inline constexpr uint32_t kCpuShareMax = 100;
// The decision's next change is looked for this far ahead: a week covers every window.
inline constexpr int64_t kNextChangeHorizonSeconds = 8 * 86400;

// One daily window: on each of its days from its start to its end minute. An end at or before the
// start runs past midnight into the next day (equal: 24 hours). Without times the days are whole.
struct HoursWindow {
  uint32_t days = kEveryDay;
  bool wholeDays = false;
  uint32_t startMinute = 0;
  uint32_t endMinute = 0;
};

struct SchedulePolicy {
  std::string hoursText;             // as written; empty without an hours policy
  std::vector<HoursWindow> windows;  // empty: no hours policy, a core may always run
  bool pauseOnBattery = false;
  uint32_t cpuShare = kCpuShareMax;
};

// The policies of the [schedule] values (nullptr for a key that is absent). A value that does not
// parse leaves its policy off and adds "key=value: why" to problems.
SchedulePolicy ParseSchedulePolicy(const char* hours, const char* onBattery, const char* cpuShare,
                                   std::vector<std::string>* problems);

// Whether any policy is set.
bool ScheduleHasPolicy(const SchedulePolicy& policy);

// On battery: a supply of type Battery discharges while no supply of another type (Mains, USB, UPS,
// ...) is online. No supply at all is mains.
bool PowerOnBattery(const std::vector<PowerSupply>& supplies);

// Seconds that local time is ahead of UTC at an instant.
using UtcOffsetAt = int64_t (*)(int64_t unixSeconds);

struct ScheduleDecision {
  bool inWindow = true;       // the hours policy lets a core run now
  bool batteryPause = false;  // the core is to be frozen for the battery
  uint32_t cpuShare = kCpuShareMax;
  bool overridden = false;  // an override holds: every policy is set aside
  int64_t nextChange = 0;   // Unix seconds when inWindow next changes; 0 when it never does
};

// The decision at unixNow. A window edge that local time jumps over (the clock moved forward) is
// taken when the jump happens; one that local time passes twice (the clock moved back) is taken at
// its first passing only.
ScheduleDecision DecideSchedule(const SchedulePolicy& policy, int64_t unixNow, bool onBattery,
                                bool overridden, UtcOffsetAt offsetAt);
