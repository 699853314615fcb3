/*
 * Parses the schedule settings into a policy, and works out from that policy, a moment and the
 * power state what applies now and when the hours next open or close. A window is held as a bit
 * set of weekdays with a start and an end minute, or as whole days. Deciding turns a UTC moment
 * into local weekday and minute and tests those against the windows. The caller supplies both the
 * time and the zone's offset, so nothing here reads a clock.
 */
#include "steer/schedule_policy.h"

#include <cstdlib>
#include <string_view>

namespace {

// The position is the weekday number, Sunday being 0. It serves as the bit number in a window's
// days and has to agree with kEpochWeekday. Names match only in exactly this spelling and case.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerDay = 86400;
// 1970-01-01 was a Thursday.
constexpr int64_t kEpochWeekday = 4;
// The largest step a zone's offset makes (daylight-saving changes are one hour, a few half an hour):
// local time that went back is held for at most this long.
constexpr int64_t kLargestOffsetStepSeconds = 3 * 3600;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool parseDay(std::string_view word, uint32_t* day) {
  for (uint32_t d = 0; d < 7; ++d) {
    if (word == kDayNames[d]) {
      *day = d;
      return true;
    }
  }
  return false;
}

bool parseMinute(std::string_view text, uint32_t* minute) {
  // Both hour digits are required, so "7:00" is refused. "24:00" fails the range check below; a
  // window that ends at midnight is written with 00:00 as its end.
  if (text.size() != 5 || text[2] != ':') return false;
  for (const size_t i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const uint32_t hour = static_cast<uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
  const uint32_t minutes = static_cast<uint32_t>((text[3] - '0') * 10 + (text[4] - '0'));
  if (hour > 23 || minutes > 59) return false;
  *minute = hour * 60 + minutes;
  return true;
}

bool parseDays(std::string_view text, uint32_t* days, std::string* why) {
  const size_t dash = text.find('-');
  uint32_t first = 0;
  uint32_t last = 0;
  // Without a dash, a takes the whole text and b repeats it, so a single day is a range of one.
  const std::string_view a = text.substr(0, dash);
  const std::string_view b = dash == std::string_view::npos ? a : text.substr(dash + 1);
  if (!parseDay(a, &first) || !parseDay(b, &last)) {
    *why =
        "\"" + std::string(text) + "\" is not a day or a range of days (Mon, Tue, Wed, Thu, Fri, Sat, Sun)";
    return false;
  }
  *days = 0;
  // The range may run past Saturday, so the loop steps modulo 7 and ends on the last day instead
  // of comparing numbers: "Fri-Mon" sets bits 5, 6, 0 and 1.
  for (uint32_t d = first;; d = (d + 1) % 7) {
    *days |= 1u << d;
    if (d == last) break;
  }
  return true;
}

// Tells three forms apart: with a blank it is days and then times, with only a colon it is times
// alone, and with neither it is whole days. The first blank ends the days, so "22:00 - 07:00" is
// refused because "22:00" is no day.
bool parseWindow(std::string_view text, HoursWindow* window, std::string* why) {
  text = trimmed(text);
  if (text.empty()) {
    *why = "an empty window";
    return false;
  }
  const size_t blank = text.find(' ');
  std::string_view times = text;
  *window = HoursWindow{};
  if (blank != std::string_view::npos) {
    if (!parseDays(text.substr(0, blank), &window->days, why)) return false;
    times = trimmed(text.substr(blank + 1));
  } else if (text.find(':') == std::string_view::npos) {
    window->wholeDays = true;
    return parseDays(text, &window->days, why);
  }
  const size_t dash = times.find('-');
  if (dash == std::string_view::npos || !parseMinute(times.substr(0, dash), &window->startMinute) ||
      !parseMinute(times.substr(dash + 1), &window->endMinute)) {
    *why = "\"" + std::string(times) + "\" is not a time range such as 22:00-07:00";
    return false;
  }
  return true;
}

bool openAt(const std::vector<HoursWindow>& windows, uint32_t weekday, uint32_t minute) {
  // Adding 6 modulo 7 is one day back without going below zero, so Sunday gives Saturday.
  const uint32_t yesterday = (weekday + 6) % 7;
  for (const HoursWindow& w : windows) {
    const bool today = (w.days >> weekday) & 1u;
    const bool before = (w.days >> yesterday) & 1u;
    if (w.wholeDays) {
      if (today) return true;
    } else if (w.startMinute < w.endMinute) {
      // The end minute is outside the window, so 08:00-12:00 and 12:00-14:00 meet without
      // overlapping.
      if (today && minute >= w.startMinute && minute < w.endMinute) return true;
    } else if ((today && minute >= w.startMinute) || (before && minute < w.endMinute)) {
      // A window past midnight belongs to the day on which it starts: "Fri 22:00-07:00" is open on
      // Friday from 22:00 and on Saturday through 06:59. Equal times also come here, so "Fri
      // 08:00-08:00" lasts 24 hours.
      return true;
    }
  }
  return false;
}

// C++ division cuts toward zero, which would put moments before 1970 into the wrong day;
// floorDiv(-1, 86400) gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Whether the windows are open at local seconds (seconds since 1970 of local wall time).
bool openAtLocal(const std::vector<HoursWindow>& windows, int64_t localSeconds) {
  const int64_t day = floorDiv(localSeconds, kSecondsPerDay);
  // Day 0 gives 4, Thursday. The added 7 and second remainder keep days before 1970 in range: day
  // -5 gives 6, Saturday.
  const uint32_t weekday = static_cast<uint32_t>(((day + kEpochWeekday) % 7 + 7) % 7);
  const uint32_t minute = static_cast<uint32_t>((localSeconds - day * kSecondsPerDay) / kSecondsPerMinute);
  return openAt(windows, weekday, minute);
}

}  // namespace

// A null setting means that it is not given and leaves the policy's default. Each of the three is
// judged by itself, so a bad one adds a message to problems and does not stop the others from
// taking effect.
SchedulePolicy ParseSchedulePolicy(const char* hours, const char* onBattery, const char* cpuShare,
                                   std::vector<std::string>* problems) {
  SchedulePolicy policy;
  if (hours != nullptr) {
    std::vector<HoursWindow> windows;
    std::string why;
    std::string_view rest = hours;
    bool ok = true;
    // Reading stops at the first bad window, so why describes that one. A trailing comma leaves an
    // empty last window, which counts as bad.
    while (ok) {
      const size_t comma = rest.find(',');
      HoursWindow window;
      ok = parseWindow(rest.substr(0, comma), &window, &why);
      if (ok) windows.push_back(window);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // The list is taken whole or not at all; one bad window discards the good ones before it.
    if (ok) {
      policy.hoursText = hours;
      policy.windows = windows;
    } else {
      problems->push_back(std::string("hours=") + hours + ": " + why);
    }
  }
  if (onBattery != nullptr) {
    const std::string_view value = onBattery;
    if (value == "pause") {
      policy.pauseOnBattery = true;
    } else if (value != "run") {
      problems->push_back(std::string("on_battery=") + onBattery + ": neither pause nor run");
    }
  }
  if (cpuShare != nullptr) {
    char* end = nullptr;
    const long share = std::strtol(cpuShare, &end, 10);
    // The first test refuses a text without digits and the second refuses leftovers such as the
    // sign in "50%". The range is checked as long, before the value is narrowed.
    if (end != cpuShare && *end == '\0' && share >= static_cast<long>(kCpuShareMin) &&
        share <= static_cast<long>(kCpuShareMax)) {
      policy.cpuShare = static_cast<uint32_t>(share);
    } else {
      problems->push_back(std::string("cpu_share=") + cpuShare + ": not a whole percent from 1 to 100");
    }
  }
  return policy;
}

bool ScheduleHasPolicy(const SchedulePolicy& policy) {
  return !policy.windows.empty() || policy.pauseOnBattery || policy.cpuShare != kCpuShareMax;
}

bool PowerOnBattery(const std::vector<PowerSupply>& supplies) {
  // A discharging battery only counts when no other supply is online, so the result has to wait
  // until the whole list has been seen. With no battery it is false.
  bool discharging = false;
  for (const PowerSupply& supply : supplies) {
    if (supply.type == "Battery") {
      discharging = discharging || supply.status == "Discharging";
    } else if (supply.hasOnline && supply.online) {
      return false;  // mains, USB (USB-C charging included), a UPS: the machine is on external power
    }
  }
  return discharging;
}

ScheduleDecision DecideSchedule(const SchedulePolicy& policy, int64_t unixNow, bool onBattery,
                                bool overridden, UtcOffsetAt offsetAt) {
  ScheduleDecision decision;
  decision.overridden = overridden;
  // With an override the remaining fields keep their defaults, and neither battery, share nor
  // windows are looked at.
  if (overridden) return decision;
  decision.batteryPause = policy.pauseOnBattery && onBattery;
  decision.cpuShare = policy.cpuShare;
  // Without windows there is no edge to search for, which also spares the minute-by-minute scans
  // below.
  if (policy.windows.empty()) return decision;

  // Local time as it has been at its latest: where the clock went back, the repeated stretch reads
  // as the moment before the change, so that no edge in it is passed twice. Sampled on whole
  // minutes, where every edge and every zone change lies.
  const int64_t minute = floorDiv(unixNow, kSecondsPerMinute) * kSecondsPerMinute;
  int64_t local = unixNow + offsetAt(unixNow);
  // Suppose the clock goes back from 03:00 to 02:00. Half an hour later the plain local time is
  // 02:30, but the minute before the change read 02:59, so local becomes 02:59. A window that
  // closed at 02:30 therefore does not open a second time.
  for (int64_t back = minute; back >= minute - kLargestOffsetStepSeconds; back -= kSecondsPerMinute) {
    const int64_t then = back + offsetAt(back) + (unixNow - minute);
    if (then > local) local = then;
  }
  decision.inWindow = openAtLocal(policy.windows, local);
  // The search starts at the next full minute. If nothing changes within the horizon, nextChange
  // keeps its default.
  for (int64_t t = minute + kSecondsPerMinute; t <= minute + kNextChangeHorizonSeconds;
       t += kSecondsPerMinute) {
    const int64_t at = t + offsetAt(t);
    // Local time may only move forward here too, so a clock change still to come is treated like
    // one just past.
    if (at > local) local = at;
    if (openAtLocal(policy.windows, local) != decision.inWindow) {
      // Stores t, the UTC moment in Unix seconds, and not the local time used for the test.
      decision.nextChange = t;
      break;
    }
  }
  return decision;
}
