#pragma once

// Recent trouble in the client's log: of its last lines, those that report an error, a warning or a
// fatal end.

#include <string>
#include <string_view>
#include <vector>

#include "log/line_priority.h"  // IsTroubleLine

// How many of the log's last lines are looked at.
inline constexpr size_t kTroubleLinesExamined = 200;

// The trouble lines among the last kTroubleLinesExamined lines of text, oldest first, without their
// line ends (the log ends its lines with CR LF; a last line without an end counts too).
std::vector<std::string> RecentTrouble(std::string_view text);
