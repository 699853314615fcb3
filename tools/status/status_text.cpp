/*
 * Turns times, states and numbers into the text that the status outputs share, and judges whether
 * an estimate meets its deadline. The functions keep no state and do not call one another. Their
 * words end up as JSON values, keys and label values, so changing one changes what readers of the
 * outputs match on.
 */
#include "tools/status/status_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string IsoTime(v3Time time) {
  v3ClockInfo clock{};
  v3TimeToClock(&clock, time);
  char text[48];
  // A year before 1 keeps its four digits after the sign ("-0005"), as after 9999 it grows.
  const uint64_t year =
      clock.year < 0 ? 0 - static_cast<uint64_t>(clock.year) : static_cast<uint64_t>(clock.year);
  // The clock counts months and days from 0, hence the added 1. A sign, 20 digits of year, 16
  // further characters and the terminator make 38 of the 48 bytes.
  std::snprintf(text, sizeof text, "%s%04" PRIu64 "-%02u-%02uT%02u:%02u:%02uZ", clock.year < 0 ? "-" : "",
                year, clock.month + 1, clock.day + 1, clock.hour, clock.minute, clock.second);
  return text;
}

const char* SlotStatusName(uint32_t status) {
  switch (status) {
    case kSlotEmpty:
      return "empty";
    case kSlotReady:
      return "ready";
    case kSlotDone:
      return "done";
    case kSlotActive:
      return "active";
    case kSlotFetching:
      return "fetching";
    default:
      return "unknown";
  }
}

const char* LockStateName(ClientLockState state) {
  switch (state) {
    case ClientLockState::kHeld:
      return "held";
    case ClientLockState::kFree:
      return "free";
    case ClientLockState::kMissing:
      return "missing";
    case ClientLockState::kUnknown:
      break;
  }
  return "unknown";
}

const char* QueueStateName(QueueState state) {
  switch (state) {
    case QueueState::kCurrent:
      return "current";
    case QueueState::kOldLayout:
      return "old_layout";
    case QueueState::kMissing:
      return "missing";
    case QueueState::kNotRead:
      return "not_read";
    case QueueState::kUnreadable:
      break;
  }
  return "unreadable";
}

std::string ShortestNumber(double value) {
  // 17 significant digits always read back; fewer often do.
  constexpr int kMaxDigits = 17;
  // Whole numbers up to this size are exact in a double and print as integers.
  constexpr double kExactIntegerLimit = 9007199254740992.0;
  char text[32];
  // Comes before the loop, which would turn 100000 into 1e+05, as that reads back just as well.
  if (value == std::trunc(value) && std::fabs(value) < kExactIntegerLimit) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // For 0.125 the tries 0.1 and 0.12 read back as other values, and the third digit settles it.
  for (int digits = 1; digits < kMaxDigits; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) return text;
  }
  std::snprintf(text, sizeof text, "%.*g", kMaxDigits, value);
  return text;
}

std::optional<bool> FinishesBeforeDeadline(const CurrentUnit& unit) {
  if (!unit.estimate || !unit.hasDeadline) return std::nullopt;
  // The offset moves the deadline to Unix seconds to match the estimate. A finish exactly at the
  // deadline counts as in time.
  return unit.estimate->finishSeconds <= v3TimeSeconds(unit.deadline) + kUnixEpochOffset;
}
