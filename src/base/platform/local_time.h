#pragma once

// Local time, for the one thing the client reads in it: the run windows of its schedule. The zone
// is the system's (TZ, else /etc/localtime). Everything else in the client stays in UTC.

#include <cstdint>
#include <string>

// Seconds that local time is ahead of UTC at the instant unixSeconds (negative west of Greenwich).
int64_t SysUtcOffsetAt(int64_t unixSeconds);

// The instant in local time with its zone: "Fri 2026-12-18 23:00 CET".
std::string SysLocalTimeText(int64_t unixSeconds);
