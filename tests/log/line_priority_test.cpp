#include "log/line_priority.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LinePriority, OneTableGivesTheJournalsPriorityAndTheStatusReadersTrouble) {
  std::string developmentKey = kDevelopmentKeyLogLine;
  const struct {
    std::string line;
    LinePriority priority;
  } cases[] = {
      {"[10:00:01] - Error: Could not transmit unit 02 (completed 1). Keeping unit in queue.",
       LinePriority::kError},
      {"[10:00:04] + Couldn't get work instructions.", LinePriority::kError},
      {"[10:00:05] - Failed to send unit 03 to server\r\n", LinePriority::kError},
      {"[10:00:06] Fatal: Work queue full\n", LinePriority::kError},
      {"- Giving up on downloading core, trying new work unit instead", LinePriority::kError},
      {"Client-core communications error: ERROR 0x86", LinePriority::kError},
      {"FATAL: unable to go on", LinePriority::kError},
      // A warning that says what could not be done is still a warning.
      {"[10:00:03] - Warning: Could not save user ID", LinePriority::kWarning},
      {"Warning: could not lock qwk3.lock (permission denied); locking queue.dat instead",
       LinePriority::kWarning},
      {"[10:00:02] Finished 20 of 200 steps (10%)", LinePriority::kInfo},
      {"+ Processing work unit", LinePriority::kInfo},
      {"", LinePriority::kInfo},
      {"\n", LinePriority::kInfo},
      // The first part of a line built over several writes decides.
      {"[10:00:07] - User name: ", LinePriority::kInfo},
      // Normal messages that contain such words, with or without the stamp and the line end; the
      // same words around another failure still count.
      {"[10:00:00] Could not open work queue, generating new queue...", LinePriority::kInfo},
      {"Could not open work queue, generating new queue...\n", LinePriority::kInfo},
      {"[10:00:00] " + developmentKey, LinePriority::kInfo},
      {developmentKey, LinePriority::kInfo},
      {"[10:00:00] - Error: Could not open work queue, generating new queue... failed", LinePriority::kError},
      {"[10:00:00] + Warning: this client trusts no key", LinePriority::kWarning},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinePriorityOf(c.line), c.priority) << c.line;
    EXPECT_EQ(IsTroubleLine(c.line), c.priority != LinePriority::kInfo) << c.line;
    const std::string prefix = "<" + std::to_string(static_cast<int>(c.priority)) + ">";
    EXPECT_EQ(LogJournalPrefix(c.line.data(), c.line.size()), prefix) << c.line;
  }
}

}  // namespace
