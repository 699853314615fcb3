#pragma once

// The qwk-status command line: the output form and the client directories to read.

#include <string>
#include <vector>

#include "base/v3_time.h"

// Exit statuses of qwk-status.
inline constexpr int kStatusExitOk = 0;     // every directory was read (whatever it held)
inline constexpr int kStatusExitUsage = 2;  // the command line was not understood

// Runs qwk-status with the words after the program's name, as of time now: the report goes to out,
// usage and argument errors to err. Reads, never writes, any file. The exit status.
int RunStatusCommand(const std::vector<std::string>& words, v3Time now, std::string* out, std::string* err);
