#pragma once

// The client's one log facility: "QWKlog.txt" in the client's directory, mirrored on the console.
// Process-wide state (one instance shared by every thread): the open log file, the console echo
// flag, the line-start flag, the stamp buffer and the verbosity. Each message (its stamp, its text
// and the line-start flag it leaves) is written under one lock, so lines of different threads never
// mix within a line. Messages use the C library's printf conversions ("%s", "%d", "%f").

#include <cstdarg>
#include <cstdint>

// The log file, the previous run's log after rotation, and the fallback when the log is locked.
inline constexpr const char* kLogFileName = "QWKlog.txt";
inline constexpr const char* kLogPrevFileName = "QWKlog-Prev.txt";
inline constexpr const char* kLogFallbackFileName = "QWKlog2.txt";

// A log of this many bytes or more is rotated when the client starts and when a unit starts.
inline constexpr uint64_t kLogRotateSize = 50000;
// Size of the message buffer: a formatted message keeps at most kLogMessageSize - 1 characters, and
// one raw write puts at most kLogMessageSize bytes (CR LF line ends included) into the file.
inline constexpr uint32_t kLogMessageSize = 256;
// Size of the stamp buffer: the long form "[September 30 23:59:59]" has 23 characters.
inline constexpr uint32_t kLogStampSize = 24;

// Verbosity limits and default; a message of level n is written only at verbosity n or more.
inline constexpr uint32_t kVerbosityMin = 1;
inline constexpr uint32_t kVerbosityMax = 9;
inline constexpr uint32_t kVerbosityDefault = 3;

// Forms of LogStamp.
inline constexpr uint32_t kStampShort = 0;  // "[%02u:%02u:%02u]" hour, minute, second (UTC)
inline constexpr uint32_t kStampLong = 1;   // "[%s %u %02u:%02u:%02u]" month name, day from 1, time

// Opens the log in the current directory. A "QWKlog.txt" shorter than kLogRotateSize is appended
// to; otherwise "QWKlog-Prev.txt" is deleted (overwritten with zeros first), "QWKlog.txt" renamed to
// it and a new empty log started. When no log can be opened, "QWKlog.txt" is deleted and started
// anew, else "QWKlog2.txt" is used, each with its explanatory message (level 3); failing even that,
// the client goes on with console output only. Ends with the "--- Opening Log file" line carrying
// the long stamp. Always 0. Closes a log left open by an earlier call first.
int LogOpen();

// Called at each unit start, so that a client that is never restarted keeps its log bounded: when
// "QWKlog.txt" has reached kLogRotateSize, rotates it exactly as LogOpen does (the new log begins
// with the same opening line); otherwise, and when its size cannot be read, does nothing. Always 0.
int LogRotateIfFull();

// Flushes and closes the log file when one is open; later writes reach only the console. 0.
int LogClose();

// Time-stamped message: formats into a kLogMessageSize buffer (cutting the rest); when the previous
// message ended a line, writes the short stamp, a blank and the text, else the text alone (so several
// calls can build one line); the line-start flag then follows whether the text ends with "\n".
// The formatted text is written as it stands ("%" in an argument stays "%"). No level gate.
// Result: the length of the formatted text after the cut.
int LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogMessageV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// LogMessage only when LogVerbosity() >= level; 0 when gated out.
int LogLevel(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Raw write: no stamp, line-start flag untouched. With the console echo on, text goes to standard
// output whole; when a log file is open, its first kLogMessageSize characters go to the file with a
// CR before every LF (stopping at kLogMessageSize bytes), in one write. Write failures are ignored.
// Result: the length of text (0 for null).
int LogWrite(const char* text);

// Makes the current time stamp (UTC, from v3TimeNow) in the given form into the shared stamp buffer
// and returns that buffer. When out is given (kLogStampSize bytes), the stamp is copied there too:
// callers on other threads than the start-up one should read that copy, as another message may
// refill the shared buffer at any time.
const char* LogStamp(uint32_t form, char* out = nullptr);

// Console echo: when on, every log write is also printed on standard output. Off until the entry
// turns it on; nothing turns it off.
void LogSetConsoleEcho(bool on);
bool LogConsoleEcho();

// The verbosity, kVerbosityMin to kVerbosityMax, default kVerbosityDefault; set from the command
// line before any other thread runs (an out-of-range value only for the bad-argument shutdown).
void LogSetVerbosity(uint32_t verbosity);
uint32_t LogVerbosity();
