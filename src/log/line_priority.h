#pragma once

// How much a line of the client's log matters: one table, read by the console when it writes to the
// system journal (each line gets its syslog priority) and by the status reader when it picks the
// trouble out of a log.

#include <cstddef>
#include <cstdint>
#include <string_view>

// Written to the log at start-up by a client that trusts the development key: a note of a
// development build, which the table below knows as a normal message.
inline constexpr const char* kDevelopmentKeyLogLine =
    "+ Warning: this client trusts the DEVELOPMENT core-signing key; it is for development and tests "
    "only.\n";

// The syslog priorities the table gives.
enum class LinePriority : uint8_t {
  kError = 3,    // something failed or could not be done, or the client ends on a fatal error
  kWarning = 4,  // a warning
  kInfo = 6,     // progress, and every other line
};

// The priority of a log line, with or without its "[hh:mm:ss] " time stamp and its line end: kInfo
// for the few messages of a normal run that contain such words (matched whole after the stamp),
// kWarning when it names a warning, kError when it names an error, a failure or a fatal end or says
// that something could not be done (any case), else kInfo. A line's first part is enough: the
// words that decide stand at its start.
LinePriority LinePriorityOf(std::string_view line);

// True when the line reports trouble: its priority is kError or kWarning.
bool IsTroubleLine(std::string_view line);

// "<3>", "<4>" or "<6>" for the line that begins with these length bytes: the prefix by which the
// journal reads a line's priority. Fits ConsoleLinePrefix (base/platform/console_output.h).
const char* LogJournalPrefix(const char* line, size_t length);
