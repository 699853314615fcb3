#pragma once

// qwk-status --watch: the summary of the directories, redrawn in place every kWatchPeriodMs on the
// terminal, until q is pressed, Ctrl-C comes or standard output goes away.

#include <cstdint>
#include <string>
#include <vector>

// The summary is read and drawn again this often.
inline constexpr uint64_t kWatchPeriodMs = 2000;

// Runs the watch on standard output over the directories; the exit status (0, or 1 when the
// summary could not be written).
int RunStatusWatch(const std::vector<std::string>& directories);
