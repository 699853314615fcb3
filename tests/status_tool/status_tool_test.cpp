/*
 * Checks the tool that reports on client directories: how it reads logs, unit records, settings
 * and steering files, and how it prints them for people, as JSON and as Prometheus text. Readers
 * fill a DirectoryStatus, in which flags and optional parts tell what is known; the formatters
 * turn a list of them into text. Most tests take one end alone, with text fed to a reader or a
 * status filled by hand for a formatter. A few write a real directory or run the reader and
 * formatter together. Two rules recur: unknown values are left out or shown as null, never as
 * zero, and odd bytes in names stay visible.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "status/unit_info.h"
#include "support/test_files.h"
#include "tools/status/directory_status.h"
#include "tools/status/log_trouble.h"
#include "tools/status/status_command.h"
#include "tools/status/status_output.h"
#include "tools/status/status_text.h"

namespace {

TEST(RecentTrouble, PicksErrorsWarningsAndFatalEndsFromTheLastLines) {
  const std::string log =
      "[10:00:00] + Working ...\r\n"
      "[10:00:01] - Error: Could not transmit unit 02 (completed 1). Keeping unit in queue.\r\n"
      "[10:00:02] Finished 20 of 200 steps (10%)\r\n"
      "[10:00:03] - Warning: Could not save user ID\r\n"
      "[10:00:04] + Couldn't get work instructions.\r\n"
      "[10:00:05] - Failed to send unit 03 to server\r\n"
      "[10:00:06] Fatal: Work queue full";
  // Ordinary lines are dropped, the order is kept and the carriage returns are removed. The last
  // line has no line end and still counts.
  EXPECT_EQ(RecentTrouble(log),
            (std::vector<std::string>{
                "[10:00:01] - Error: Could not transmit unit 02 (completed 1). Keeping unit in queue.",
                "[10:00:03] - Warning: Could not save user ID",
                "[10:00:04] + Couldn't get work instructions.",
                "[10:00:05] - Failed to send unit 03 to server",
                "[10:00:06] Fatal: Work queue full",
            }));
  // The error is followed by exactly as many ordinary lines as are examined, so it lies just
  // outside the range. One line fewer would bring it back.
  std::string old = "[09:00:00] - Error: long ago\r\n";
  for (size_t i = 0; i < kTroubleLinesExamined; ++i) old += "[09:00:01] + Working ...\r\n";
  EXPECT_TRUE(RecentTrouble(old).empty());
  EXPECT_EQ(RecentTrouble("x\n" + old).size(), 0u);
  EXPECT_TRUE(RecentTrouble("").empty());
}

TEST(UnitProgress, ReadsWhatTheClientWritesIntoUnitInfo) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  ASSERT_TRUE(dir.ok());
  uint8_t record[kWuInfoRecordSize] = {};
  // The name has 16 characters and is copied without a terminator; the zeroed array supplies it.
  std::memcpy(record + kWuInfoNameOffset, "qwk-lj64-u000007", 16);
  // The counts are little-endian and below 256, so setting the low byte is enough.
  record[kWuInfoTotalOffset] = 200;
  record[kWuInfoDoneOffset] = 57;
  ASSERT_EQ(WriteUnitInfo(record, nullptr, nullptr), 0);

  CurrentUnit fromText{};
  ReadUnitInfoText(qwktest::ReadFileText(dir / kUnitInfoFileName), &fromText);
  EXPECT_EQ(fromText.name, "qwk-lj64-u000007");
  ASSERT_TRUE(fromText.hasProgress);
  // The text holds only whole percent: 57 of 200 is 28.5, written as 28. The record below keeps
  // the exact ratio 0.285.
  EXPECT_DOUBLE_EQ(fromText.progressRatio, 0.28);

  CurrentUnit fromRecord{};
  ReadUnitProgress(record, sizeof record, &fromRecord);
  EXPECT_EQ(fromRecord.name, "qwk-lj64-u000007");
  EXPECT_EQ(fromRecord.stepsDone, 57u);
  EXPECT_DOUBLE_EQ(fromRecord.progressRatio, 57.0 / 200.0);
  // A damaged record claiming more steps than the unit has reads as complete, not beyond.
  record[kWuInfoDoneOffset + 1] = 1;
  ReadUnitProgress(record, sizeof record, &fromRecord);
  EXPECT_DOUBLE_EQ(fromRecord.progressRatio, 1.0);
}

TEST(ValidUtf8, KeepsValidTextAndReplacesEverythingElse) {
  // U+FFFD in UTF-8, the character that stands for bytes that can't be read.
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + replacement + "b"},
      {"\xC0\xAF", replacement + replacement},                                      // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},                    // a surrogate
      {"\xE2\x82", replacement + replacement},                                      // cut short
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // beyond U+10FFFF
  };
  // Each bad byte gets a replacement of its own, so a cut-off sequence of two bytes gives two.
  // Valid text passes unchanged.
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
}

TEST(ReversibleUtf8, NeverMakesTwoTextsAlike) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/srv/plain", "/srv/plain"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"a\xFF", "a\\xff"},
      {"a\xFE", "a\\xfe"},          {"a\\xff", "a\\\\xff"},  // the text of an escape is not the escaped byte
      {"\xC0\xAF", "\\xc0\\xaf"},
  };
  // Bad bytes become \x and two hex digits, and a backslash already in the text is doubled.
  // Without the doubling, the byte FF and the four typed characters \xff would give the same
  // output.
  for (const auto& c : cases) EXPECT_EQ(ReversibleUtf8(c.in), c.out) << c.in;
}

// A directory whose queue was read, with nothing in it yet.
DirectoryStatus readDirectory() {
  // Value initialisation clears everything, and the flags set below then mark parts as read.
  // Without them an empty list would mean unknown rather than none.
  DirectoryStatus s{};
  s.directory = "/srv/qwk";
  s.exists = true;
  s.lock = ClientLockState::kFree;
  s.queueState = QueueState::kCurrent;
  s.hasQueueSize = true;
  s.damagedListed = true;
  s.troubleKnown = true;
  s.hasLog = true;
  return s;
}

TEST(HumanSummary, CountsInWordsWithoutStrayCommasAndKeepsEveryLineShort) {
  DirectoryStatus s = readDirectory();
  s.slotsUnknown = 10;
  // The second line is far longer than kHumanLineLimit and is also the last one, so it is the one
  // that must be shown, cut short.
  s.trouble = {"[10:00:00] - Error: one", "[10:00:01] - Error: " + std::string(100000, 'x')};
  for (int i = 0; i < 3000; ++i) s.damaged.push_back({"queue.dat.damaged-" + std::to_string(i), 1});
  const std::string text = FormatHuman({s});
  EXPECT_NE(text.find("  slots:           10 of unknown status\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  recent trouble:  2 lines, the last:\n"), std::string::npos) << text;
  // Five damaged files are named, 0 to 4, and the rest are counted: 3000 - 5 = 2995.
  EXPECT_NE(text.find("queue.dat.damaged-4, and 2995 more\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[10:00:01] - Error: xxx"), std::string::npos) << text;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // The length is taken without the line end. The output must end with a line feed, since the
    // walk looks for one after each line.
    EXPECT_LE(end - start, kHumanLineLimit) << text.substr(start, 80);
    start = end + 1;
  }
  // One line left switches the wording from "lines" to "line".
  s.trouble.resize(1);
  EXPECT_NE(FormatHuman({s}).find("  recent trouble:  1 line, the last:\n"), std::string::npos);
}

TEST(CompletedCount, OnlyAWholeNumberIsACount) {
  const struct {
    const char* line;  // the [settings] line of client.cfg, or none
    bool known;
    uint64_t count;
  } cases[] = {
      {"local=12\n", true, 12},
      {"", true, 0},
      {"local=-1\n", false, 0},
      {"local=abc\n", false, 0},
      {"local=12abc\n", false, 0},
      {"local=\n", false, 0},
      {"local=99999999999999999999999\n", false, 0},
  };
  const v3Time now{0, 0};
  for (const auto& c : cases) {
    qwktest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The row's text follows another entry of the same section. The empty row leaves the key out,
    // which is a known count of 0, unlike "local=" with no value, which is not a count.
    qwktest::WriteFileText(dir / "client.cfg", std::string("[settings]\nusername=u\n") + c.line);
    const DirectoryStatus s = ReadDirectoryStatus(dir.path(), now);
    EXPECT_EQ(s.hasUnitsCompleted, c.known) << c.line;
    if (c.known) {
      EXPECT_EQ(s.unitsCompleted, c.count) << c.line;
    } else {
      // An unusable value must be told in the problems and appear as null in JSON, so that a
      // reader cannot take it for zero completed units.
      bool noted = false;
      for (const std::string& problem : s.problems)
        noted = noted || problem.find("completed-units count") != std::string::npos;
      EXPECT_TRUE(noted) << c.line;
      EXPECT_NE(FormatJson({s}, now).find("\"units_completed\":null"), std::string::npos) << c.line;
    }
  }
}

TEST(IsoTime, EveryYearFitsTheSchemasPattern) {
  const std::regex pattern("^-?[0-9]{4,}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$");
  constexpr int64_t kYear = 31556952;  // seconds of an average Gregorian year
  // Times count from the year 2000, so -2000 years lands near year 0, -2005 is negative and 8000
  // needs five digits. The halved limits reach far beyond any calendar use.
  for (const int64_t seconds :
       {int64_t{0}, int64_t{-2000} * kYear, int64_t{-2005} * kYear, int64_t{-4000} * kYear,
        int64_t{8000} * kYear, INT64_MIN / 2, INT64_MAX / 2}) {
    EXPECT_TRUE(std::regex_match(IsoTime(v3TimeFromSeconds(seconds)), pattern))
        << seconds << " " << IsoTime(v3TimeFromSeconds(seconds));
  }
  EXPECT_EQ(IsoTime(v3Time{0, 0}), "2000-01-01T00:00:00Z");
}

TEST(SecondsLeft, SaturatesInsteadOfOverflowing) {
  // The due time comes first and the current time second; the result is negative once the due time
  // has passed.
  EXPECT_EQ(SecondsLeft(v3TimeFromSeconds(100), v3TimeFromSeconds(40)), 60);
  EXPECT_EQ(SecondsLeft(v3TimeFromSeconds(40), v3TimeFromSeconds(100)), -60);
  // The plain difference would be INT64_MAX + 10, which overflows, so the result stops at the
  // limit. The next line does the same at the other end.
  EXPECT_EQ(SecondsLeft(v3TimeFromSeconds(INT64_MAX), v3TimeFromSeconds(-10)), INT64_MAX);
  EXPECT_EQ(SecondsLeft(v3TimeFromSeconds(INT64_MIN), v3TimeFromSeconds(10)), INT64_MIN);
}

TEST(StatusCommand, TakesOneFormAndItsUsageNamesEveryOption) {
  std::string out;
  std::string err;
  // Conflicting forms are refused before any output, so a script reading standard output gets
  // nothing, and the reason goes to err.
  EXPECT_EQ(RunStatusCommand({"--json", "--prometheus", "/nowhere"}, v3Time{0, 0}, &out, &err),
            kStatusExitUsage);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("only one of --json, --prometheus and --watch"), std::string::npos) << err;
  err.clear();
  EXPECT_EQ(RunStatusCommand({"--help"}, v3Time{0, 0}, &out, &err), kStatusExitOk);
  // The last entry has blanks around it because a bare "--" would also be found at the start of
  // each other option.
  for (const char* option : {"--json", "--prometheus", "--help", "--version", "  --  "}) {
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
  }
}

// A directory that exists, with no client running and no queue file.
DirectoryStatus idleDirectory(const std::string& path) {
  // Parts not set here stay marked as not read, which the Prometheus test relies on.
  DirectoryStatus status{};
  status.directory = path;
  status.exists = true;
  status.lock = ClientLockState::kFree;
  status.queueState = QueueState::kMissing;
  return status;
}

TEST(HumanOutput, ShowsTheControlsOfEveryValueVisibly) {
  DirectoryStatus status = idleDirectory("/srv/\x1b[2Jclient");
  status.hasUser = true;
  status.userName = "\x1b]0;owned\x07";
  // The literal is split because a hex escape takes in as many hex digits as follow, so "31" would
  // become part of it. The two bytes are the UTF-8 form of the control U+009B.
  status.team =
      "\xc2\x9b"
      "31m";
  status.hasLog = true;
  status.troubleKnown = true;
  status.trouble = {"[00:00:01] - Error: \x1b[1A\x1b[2K\r\x7f"};
  status.problems = {"work/\x1b[8m could not be read"};
  const std::string text = FormatHuman({status});
  const char* const shown[] = {
      "/srv/\\x1b[2Jclient\n",
      "  user:            \\x1b]0;owned\\x07 (team \\u009b31m)\n",
      "    [00:00:01] - Error: \\x1b[1A\\x1b[2K\\x0d\\x7f\n",
      "  note:            work/\\x1b[8m could not be read\n",
  };
  for (const char* line : shown) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // An unsigned byte keeps values from 0x80 up in the accepted range, so they don't turn negative
  // and fail the comparison.
  for (const unsigned char byte : text) {
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
  }
  // Both bytes of this control are above 0x7f and would pass the loop, so it gets a check of its
  // own.
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
}

TEST(PrometheusOutput, EscapesTheDirectoryLabelAndLeavesOutWhatWasNotRead) {
  const DirectoryStatus status = idleDirectory("/srv/a\"b\\c\nd");
  const std::string text = FormatPrometheus({status});
  // The backslash is doubled by the reversible form, then each of the two by the format.
  EXPECT_NE(text.find("quillwork_client_up{directory=\"/srv/a\\\"b\\\\\\\\c\\nd\"} 0\n"), std::string::npos)
      << text;
  // A value that was not read has no line at all; a 0 would look like a measurement.
  EXPECT_EQ(text.find("quillwork_queue_slots"), std::string::npos) << text;
  EXPECT_EQ(text.find("quillwork_units_completed_total"), std::string::npos) << text;
  EXPECT_EQ(text.find("quillwork_current_unit"), std::string::npos) << text;
}

}  // namespace

namespace {

// Checks when the facts in a steering file may be used. The file must be whole, with a line end on
// its last line and a steer.state, and its pid must match the lock holder. A holder of 0 means
// none is known, and then the file is used whoever wrote it.
TEST(SteeringText, UsesOnlyAWholeFileOfTheLockHolder) {
  struct Case {
    const char* text;
    int64_t holder;
    const char* state;    // nullptr: no steering facts
    const char* problem;  // nullptr: none
  };
  const Case cases[] = {
      {"qwk3-state 1\npid=7\nupdated=1797634800\nsteer.state=paused\nsteer.paused_by=manual\n", 7, "paused",
       nullptr},
      {"qwk3-state 1\npid=7\nsteer.state=running\nlater.key=kept\n", 7, "running", nullptr},
      {"qwk3-state 1\npid=6\nsteer.state=running\n", 7, nullptr,
       "qwk3.state was left by process 6, not by the running client"},
      {"qwk3-state 1\npid=6\nsteer.state=paused\n", 0, "paused", nullptr},
      {"qwk3-state 1\nsteer.state=running\n", 7, nullptr,
       "qwk3.state was left by process unknown, not by the running client"},
      {"qwk3-state 1\npid=7\nsteer.state=running", 7, nullptr,
       "qwk3.state is not a state file: line 3 has no line end"},
      {"qwk3-state 1\npid=7\n", 7, nullptr, "qwk3.state is not a state file: it has no steer.state"},
  };
  // Each row gets a fresh status, so the problem list holds just what this text caused.
  for (const Case& c : cases) {
    DirectoryStatus status{};
    ReadSteeringText(c.text, c.holder, &status);
    if (c.state == nullptr) {
      EXPECT_FALSE(status.steering) << c.text;
    } else {
      // ASSERT rather than EXPECT, because the next line reads through the optional value.
      ASSERT_TRUE(status.steering) << c.text;
      EXPECT_STREQ(SteerStateName(status.steering->facts.state), c.state);
    }
    if (c.problem == nullptr) {
      EXPECT_TRUE(status.problems.empty()) << c.text;
    } else {
      ASSERT_EQ(status.problems.size(), 1u) << c.text;
      EXPECT_EQ(status.problems[0], c.problem);
    }
  }
  // The checks from here on use the first two rows by index, so those rows must keep their places.
  DirectoryStatus paused{};
  ReadSteeringText(cases[0].text, 7, &paused);
  EXPECT_EQ(paused.steering->facts.pausedBy, std::vector<std::string>{"manual"});
  EXPECT_TRUE(paused.steering->hasUpdated);
  // The file gives Unix seconds, while v3Time counts from another start; adding the offset must
  // give the file's number back.
  EXPECT_EQ(v3TimeSeconds(paused.steering->updated) + kUnixEpochOffset, 1797634800);
  DirectoryStatus later{};
  ReadSteeringText(cases[1].text, 7, &later);
  // A key the reader does not know is kept in the entries rather than dropped or reported.
  EXPECT_EQ(*StateFind(later.steering->entries, "later.key"), "kept");
  EXPECT_NE(FormatHuman({paused}).find("  steering:        paused (manual)\n"), std::string::npos);
  // The text has no entry for persist, and the JSON shows it as false. The file's own update time
  // serves as the current time, so the output does not depend on the clock.
  EXPECT_NE(FormatJson({paused}, paused.steering->updated)
                .find("\"steering\":{\"state\":\"paused\",\"paused_by\":[\"manual\"],\"persist\":false,"
                      "\"updated\":\"2026-12-18T"),
            std::string::npos);
}

}  // namespace
