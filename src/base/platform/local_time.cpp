/*
 * Converts Unix seconds to local time with localtime_r, which fills the caller's own struct
 * instead of a shared static one; a failed conversion gives offset 0 or the text "?".
 */
#include "base/platform/local_time.h"

#include <time.h>

namespace {

// Room for "Fri 2026-12-18 23:00 " and a zone abbreviation.
constexpr size_t kLocalTextSize = 64;

}  // namespace

int64_t SysUtcOffsetAt(int64_t unixSeconds) {
  const time_t when = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return 0;
  // Includes daylight saving at that instant: Central European time gives 3600 in winter and 7200
  // in summer.
  return local.tm_gmtoff;
}

std::string SysLocalTimeText(int64_t unixSeconds) {
  const time_t when = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return "?";
  char text[kLocalTextSize];
  const size_t size = strftime(text, sizeof text, "%a %Y-%m-%d %H:%M %Z", &local);
  return std::string(text, size);
}
