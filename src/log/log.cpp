#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/file.h"
#include "base/file_save.h"
#include "base/mutex.h"
#include "base/platform/console_output.h"
#include "base/v3_time.h"

namespace {

// Room for a stamped message: the stamp, one blank and a full message.
constexpr uint32_t kStampedMessageSize = kLogStampSize + 1 + kLogMessageSize;

// The log's process-wide state. Everything but the two atomics is guarded by logLock.
v3Mutex logLock;
v3File logFile;
bool logFileOpen = false;
bool lineStart = true;
char stampBuffer[kLogStampSize];
std::atomic<bool> consoleEcho{false};
std::atomic<uint32_t> verbosity{kVerbosityDefault};

// Writes text to the console and, when a log is open, to the file with CR LF line ends in one
// write. logLock must be held.
void WriteLocked(const char* text) {
  size_t length = std::strlen(text);
  if (consoleEcho.load(std::memory_order_relaxed)) {
    ConsoleWrite(text, length);
  }
  if (!logFileOpen) return;
  char out[kLogMessageSize];
  uint32_t used = 0;
  for (size_t i = 0; i < length && i < kLogMessageSize && used < kLogMessageSize; ++i) {
    if (text[i] == '\n') {
      out[used++] = '\r';
      if (used == kLogMessageSize) break;
    }
    out[used++] = text[i];
  }
  uint64_t written = 0;
  v3FileWrite(&logFile, &written, out, used);  // a failing write is ignored
}

// Fills stampBuffer with the current time in the given form. logLock must be held.
void StampLocked(uint32_t form) {
  v3Time now{};
  v3TimeNow(&now);
  v3ClockInfo clock{};
  v3TimeToClock(&clock, now);
  if (form == kStampLong) {
    const char* month = clock.month < 12 ? kMonthNames[clock.month] : "";
    std::snprintf(stampBuffer, sizeof stampBuffer, "[%s %u %02u:%02u:%02u]", month, clock.day + 1, clock.hour,
                  clock.minute, clock.second);
  } else {
    std::snprintf(stampBuffer, sizeof stampBuffer, "[%02u:%02u:%02u]", clock.hour, clock.minute,
                  clock.second);
  }
}

// Opens name as the log. openFlags: append to it, or replace it. logLock must be held.
bool OpenLocked(const char* name, uint32_t openFlags) {
  std::memset(&logFile, 0, sizeof logFile);
  logFileOpen = v3FileOpen(&logFile, name, openFlags, kFileLockNone) == 0;
  return logFileOpen;
}

void CloseLocked() {
  if (logFileOpen) v3FileClose(&logFile);
  logFileOpen = false;
}

constexpr uint32_t kAppendFlags = kFileWrite | kFileAppend | kFileCreate;

// Writes the line every opening of the log ends with. logLock must be held.
void WriteOpeningLineLocked() {
  StampLocked(kStampLong);
  char line[kLogMessageSize];
  std::snprintf(line, sizeof line, "\n\n--- Opening Log file %s \n\n", stampBuffer);
  WriteLocked(line);
}

// Opens the log, or with onlyWhenFull rotates it only when it has reached kLogRotateSize (a log
// whose size cannot be read is then left as it is). A log opened in one step gets its opening line
// in that same step, so no other thread's message can come first.
int OpenLog(bool onlyWhenFull) {
  bool opened;
  {
    v3MutexGuard guard(&logLock);
    v3FileInfo info{};
    const bool known = v3FileGetInfo(&info, kLogFileName) == 0;
    const bool full = !known || info.size >= kLogRotateSize;
    if (onlyWhenFull && !(known && full)) return 0;
    CloseLocked();
    if (!full) {
      opened = OpenLocked(kLogFileName, kAppendFlags);
    } else {
      v3FileDelete(kLogPrevFileName);
      std::rename(kLogFileName, kLogPrevFileName);  // nothing to rename is fine
      opened = OpenLocked(kLogFileName, kFileReplace);
    }
    if (opened) {
      WriteOpeningLineLocked();
      return 0;
    }
  }
  if (!opened && v3FileDelete(kLogFileName) == 0) {
    {
      v3MutexGuard guard(&logLock);
      opened = OpenLocked(kLogFileName, kFileReplace);
    }
    LogLevel(3, "\nQWK was originally unable to open %s, so it was deleted and a new copy started.\n",
             kLogFileName);
  }
  if (!opened) {
    {
      v3MutexGuard guard(&logLock);
      opened = OpenLocked(kLogFallbackFileName, kFileReplace);
    }
    if (opened) {
      LogLevel(3,
               "\nThe file %s has been locked by the operating system and cannot be\n opened for writing "
               "(possibly because it is open in another application).\n",
               kLogFileName);
      LogLevel(3,
               "Before you next run QWK, please ensure %s is not open anywhere,\n or simply delete it. For "
               "now, %s will be used.\n",
               kLogFileName, kLogFallbackFileName);
    }
  }
  if (!opened) {
    const int why = v3DirProbeSpace(".", 0);
    LogLevel(3, "No log file could be opened (neither %s nor %s): %s. Messages go to the console only.\n",
             kLogFileName, kLogFallbackFileName, why != 0 ? v3FileErrorText(why) : "the system refused both");
  }
  v3MutexGuard guard(&logLock);
  WriteOpeningLineLocked();
  return 0;
}

}  // namespace

int LogOpen() { return OpenLog(false); }

int LogRotateIfFull() { return OpenLog(true); }

int LogClose() {
  v3MutexGuard guard(&logLock);
  CloseLocked();
  return 0;
}

int LogMessageV(const char* format, va_list args) {
  if (format == nullptr) return 0;
  v3MutexGuard guard(&logLock);
  char text[kLogMessageSize];
  int produced = std::vsnprintf(text, sizeof text, format, args);
  if (produced < 0) {
    text[0] = '\0';
    produced = 0;
  }
  int length =
      produced < static_cast<int>(kLogMessageSize) ? produced : static_cast<int>(kLogMessageSize) - 1;
  if (lineStart) {
    StampLocked(kStampShort);
    char stamped[kStampedMessageSize];
    std::snprintf(stamped, sizeof stamped, "%s %s", stampBuffer, text);
    WriteLocked(stamped);
  } else {
    WriteLocked(text);
  }
  lineStart = length > 0 && text[length - 1] == '\n';
  return length;
}

int LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = LogMessageV(format, args);
  va_end(args);
  return length;
}

int LogLevel(uint32_t level, const char* format, ...) {
  if (LogVerbosity() < level) return 0;
  va_list args;
  va_start(args, format);
  int length = LogMessageV(format, args);
  va_end(args);
  return length;
}

int LogWrite(const char* text) {
  if (text == nullptr) return 0;
  v3MutexGuard guard(&logLock);
  WriteLocked(text);
  return static_cast<int>(std::strlen(text));
}

const char* LogStamp(uint32_t form, char* out) {
  v3MutexGuard guard(&logLock);
  StampLocked(form);
  if (out != nullptr) std::memcpy(out, stampBuffer, kLogStampSize);
  return stampBuffer;
}

void LogSetConsoleEcho(bool on) { consoleEcho.store(on); }
bool LogConsoleEcho() { return consoleEcho.load(); }

void LogSetVerbosity(uint32_t value) { verbosity.store(value); }
uint32_t LogVerbosity() { return verbosity.load(); }
