#pragma once

// The qwk-status command line: the output form and the client directories to read.

#include <string>
#include <vector>

#include "base/v3_time.h"

// Exit statuses of qwk-status.
inline constexpr int kStatusExitOk = 0;  // every directory was opened (whatever it held)
// A named directory is missing or could not be opened; the report is still whole, its read errors
// told.
inline constexpr int kStatusExitUnreadable = 1;
inline constexpr int kStatusExitUsage = 2;        // the command line was not understood
inline constexpr int kStatusExitWriteFailed = 3;  // the report could not be written out

// Runs qwk-status with the words after the program's name, as of time now: the report goes to out,
// usage and argument errors to err. Reads, never writes, any file. The exit status.
int RunStatusCommand(const std::vector<std::string>& words, v3Time now, std::string* out, std::string* err);
