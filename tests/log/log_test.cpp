/*
 * Checks the log's free functions against real files in a temporary directory, with the clock held
 * at a fixed time so that file contents can be compared byte for byte. The log keeps its open
 * file, verbosity, echo switch and line-start state between calls, so the fixture resets them
 * around each test. A typical test opens the log, notes the file size after the opening text,
 * writes, closes, and compares what was added. The console side is read by capturing stdout.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/fake_env.h"
#include "base/v3_time.h"
#include "support/test_files.h"

namespace {

using qwktest::CountOf;
using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

// 2003-02-05 07:08:09 UTC.
constexpr int64_t kFixedUnixTime = 1044428889;

class LogTest : public ::testing::Test {
 protected:
  // ScopedEnv takes the address of env_, so env_ has to be declared first; it is then also
  // destroyed after scopedEnv_.
  LogTest() : env_(v3TimeFromUnix(kFixedUnixTime)), scopedEnv_(&env_) {}

  void SetUp() override {
    LogClose();
    LogSetConsoleEcho(false);
    LogSetVerbosity(kVerbosityDefault);
    // With no file and no echo this reaches nothing; it only leaves the next message at a line start.
    LogMessage("\n");
  }
  // Runs before the members are destroyed, so the log is closed while the temporary directory and
  // the fake clock still exist.
  void TearDown() override {
    LogClose();
    LogSetConsoleEcho(false);
    LogSetVerbosity(kVerbosityDefault);
  }

  // What LogOpen writes at its end, with the fixed clock, as it lands in the file.
  static std::string OpeningLineInFile() {
    return "\r\n\r\n--- Opening Log file [Feburary 5 07:08:09] \r\n\r\n";
  }

  FakeEnv env_;
  ScopedEnv scopedEnv_;
  TempDir dir_{TempDir::kEnter};
};

TEST_F(LogTest, StampsHaveTheShortAndLongForms) {
  EXPECT_STREQ(LogStamp(kStampShort), "[07:08:09]");
  char copy[kLogStampSize] = {};
  EXPECT_STREQ(LogStamp(kStampLong, copy), "[Feburary 5 07:08:09]");
  EXPECT_STREQ(copy, "[Feburary 5 07:08:09]");
}

// The text has 23 characters: 1 bracket, 9 for the month, 1 space, 2 for the day, 1 space, 8 for
// the time and 1 bracket. With the terminating null it fills kLogStampSize exactly, so a longer
// stamp format needs a larger buffer.
TEST_F(LogTest, LongStampOfTheLongestMonthFitsItsBuffer) {
  FakeEnv late(v3TimeFromUnix(1064966399));  // 2003-09-30 23:59:59
  ScopedEnv useLate(&late);
  const char* stamp = LogStamp(kStampLong);
  EXPECT_STREQ(stamp, "[September 30 23:59:59]");
  EXPECT_EQ(std::string(stamp).size(), kLogStampSize - 1);
}

struct RotationCase {
  uint64_t size;
  bool rotated;
};

class LogRotationTest : public LogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(LogRotationTest, RotatesAtFiftyThousandBytes) {
  const RotationCase& c = GetParam();
  const std::string old(c.size, 'a');
  WriteFileText(kLogFileName, old);
  WriteFileText(kLogPrevFileName, "previous generation");

  ASSERT_EQ(LogOpen(), 0);
  LogMessage("after open\n");
  LogClose();

  const std::string log = ReadFileText(kLogFileName);
  if (c.rotated) {
    EXPECT_EQ(ReadFileText(kLogPrevFileName), old);
    EXPECT_EQ(log, OpeningLineInFile() + "[07:08:09] after open\r\n");
  } else {
    EXPECT_EQ(ReadFileText(kLogPrevFileName), "previous generation");
    EXPECT_EQ(log, old + OpeningLineInFile() + "[07:08:09] after open\r\n");
  }
}

// The limit is inclusive: a log of 49999 bytes is appended to, one of 50000 is moved away. Size 0
// stands for a log that exists but is empty; it leaves the previous log in place, whereas a
// missing log does not.
INSTANTIATE_TEST_SUITE_P(Sizes, LogRotationTest,
                         ::testing::Values(RotationCase{0, false}, RotationCase{49999, false},
                                           RotationCase{50000, true}, RotationCase{60000, true}));

TEST_F(LogTest, RotationLeavesTheFileBehindALinkedPreviousLogAlone) {
  // The previous generation is a symbolic link to someone else's file: rotation removes the link,
  // never the file's content.
  const std::string other = (std::filesystem::path(dir_.path()) / "someone-elses.txt").string();
  const std::string content(4096, 'S');
  WriteFileText(other, content);
  std::filesystem::create_symlink(other, kLogPrevFileName);
  const std::string old(kLogRotateSize + 10, 'a');
  WriteFileText(kLogFileName, old);
  ASSERT_EQ(LogOpen(), 0);
  LogClose();
  // Opening the previous log's name for writing would follow the link and replace these 4096
  // bytes. Comparing inside EXPECT_TRUE keeps a failure from printing the whole contents.
  EXPECT_TRUE(ReadFileText(other) == content) << "the file behind the link was changed";
  EXPECT_FALSE(std::filesystem::is_symlink(kLogPrevFileName));
  EXPECT_TRUE(ReadFileText(kLogPrevFileName) == old) << "the previous log is not the rotated one";
}

TEST_F(LogTest, AtAUnitStartALogPastTheSizeIsRotatedAsAtStartUp) {
  struct Case {
    const char* what;
    uint64_t sizeAtUnitStart;  // 0: the log file was removed meanwhile
    bool rotated;
  };
  const Case cases[] = {{"just below", kLogRotateSize - 1, false},
                        {"at the size", kLogRotateSize, true},
                        {"beyond it", kLogRotateSize + 900, true},
                        {"removed meanwhile", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both names are cleared so that a previous log found at the end of a case can only come from
    // that case's own rotation.
    std::filesystem::remove(kLogFileName);
    std::filesystem::remove(kLogPrevFileName);
    ASSERT_EQ(LogOpen(), 0);
    // Raw writes put at most 256 bytes each into the file.
    while (c.sizeAtUnitStart != 0 && std::filesystem::file_size(kLogFileName) < c.sizeAtUnitStart) {
      // The size is read while the log is open, so the loop relies on each LogWrite having reached
      // the file when it returns. The opening text takes 51 bytes; for 49999 the first gap is
      // therefore 49948, and the last write is shortened to land exactly on the wanted size. The
      // filler has no line feeds, which would grow by a byte each.
      const uint64_t missing = c.sizeAtUnitStart - std::filesystem::file_size(kLogFileName);
      LogWrite(std::string(std::min<uint64_t>(missing, kLogMessageSize), 'a').c_str());
    }
    // On POSIX systems the open log goes on writing to the unlinked file. LogRotateIfFull must not
    // create a new one, so the message below is found under no name and the text read back is
    // empty.
    if (c.sizeAtUnitStart == 0) std::filesystem::remove(kLogFileName);
    const std::string before = ReadFileText(kLogFileName);

    EXPECT_EQ(LogRotateIfFull(), 0);
    LogMessage("next unit\n");
    LogClose();
    const std::string after = ReadFileText(kLogFileName);
    if (c.rotated) {
      EXPECT_EQ(ReadFileText(kLogPrevFileName), before);
      // The opening text shows that rotation in mid-run starts the new file just as LogOpen does.
      EXPECT_EQ(after, OpeningLineInFile() + "[07:08:09] next unit\r\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(kLogPrevFileName));
      EXPECT_EQ(after, c.sizeAtUnitStart == 0 ? "" : before + "[07:08:09] next unit\r\n");
    }
  }
}

TEST_F(LogTest, WithoutALogThePreviousOneIsDeleted) {
  WriteFileText(kLogPrevFileName, "old");
  ASSERT_EQ(LogOpen(), 0);
  LogClose();
  EXPECT_FALSE(std::filesystem::exists(kLogPrevFileName));
  EXPECT_EQ(ReadFileText(kLogFileName), OpeningLineInFile());
}

TEST_F(LogTest, UnopenableLogFallsBackToTheSecondFile) {
  // A directory in the log's place cannot be opened for writing, nor deleted as a file.
  std::filesystem::create_directory(kLogFileName);
  // The result is 0 although the main log could not be opened, so callers can't tell from it which
  // file is in use.
  ASSERT_EQ(LogOpen(), 0);
  LogMessage("into the fallback\n");
  LogClose();

  EXPECT_TRUE(std::filesystem::is_directory(kLogFileName));
  const std::string fallback = ReadFileText(kLogFallbackFileName);
  // This message begins with a line feed, so its stamp stands alone on a line and the text follows
  // without one. The advice comes next, and both precede the opening text in the second file.
  const std::string locked =
      "[07:08:09] \r\nThe file QWKlog.txt has been locked by the operating system and cannot be\r\n opened "
      "for "
      "writing (possibly because it is open in another application).\r\n";
  const std::string advice =
      "[07:08:09] Before you next run QWK, please ensure QWKlog.txt is not open anywhere,\r\n or simply "
      "delete "
      "it. For now, QWKlog2.txt will be used.\r\n";
  EXPECT_NE(fallback.find(locked + advice + OpeningLineInFile() + "[07:08:09] into the fallback\r\n"),
            std::string::npos)
      << fallback;
}

// At verbosity 2 the two explanations are left out, while the opening text is still written to the
// second file.
TEST_F(LogTest, FallbackMessagesFollowTheVerbosity) {
  std::filesystem::create_directory(kLogFileName);
  LogSetVerbosity(2);
  ASSERT_EQ(LogOpen(), 0);
  LogClose();
  EXPECT_EQ(ReadFileText(kLogFallbackFileName), OpeningLineInFile());
}

TEST_F(LogTest, WithNoFileAtAllOnlyTheConsoleGetsTheLines) {
  std::filesystem::create_directory(kLogFileName);
  std::filesystem::create_directory(kLogFallbackFileName);
  // Echo goes on before LogOpen here, because the opening text is part of what the console must
  // show.
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LogOpen(), 0);
  LogMessage("console only\n");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("\n\n--- Opening Log file [Feburary 5 07:08:09] \n\n[07:08:09] console only\n"),
            std::string::npos);
  // The explanation names the second file as the one in use, so it must not appear when that file
  // can't be opened either.
  EXPECT_EQ(console.find("has been locked"), std::string::npos);
}

TEST_F(LogTest, LongMessagesAreCutTo255Characters) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  const std::string text(300, 'x');
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  // The returned count leaves out the 11 characters of stamp and space.
  EXPECT_EQ(LogMessage("%s", text.c_str()), 255);
  const std::string console = testing::internal::GetCapturedStdout();
  LogSetConsoleEcho(false);
  // The cut message left its line open, so this line feed ends it without a new stamp. Echo is
  // already off, which keeps it from the console.
  LogMessage("\n");
  LogClose();

  EXPECT_EQ(console, "[07:08:09] " + std::string(255, 'x'));
  const std::string file = ReadFileText(kLogFileName).substr(before);
  // The stamped text has 266 characters; one file write takes 256 of them.
  EXPECT_EQ(file, "[07:08:09] " + std::string(245, 'x') + "\r\n");
}

TEST_F(LogTest, FileLinesEndInCrLfButConsoleLinesDoNot) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + "\n";
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  LogWrite(text.c_str());
  const std::string console = testing::internal::GetCapturedStdout();
  LogClose();

  EXPECT_EQ(console, text);
  const std::string file = ReadFileText(kLogFileName).substr(before);
  // Ten lines of 7 characters make 70, and the ten added carriage returns make 80, well under the
  // limit for one file write.
  EXPECT_EQ(file.size(), text.size() + 10);
  EXPECT_EQ(CountOf(file, "\r\n"), 10u);
  EXPECT_EQ(CountOf(console, "\r"), 0u);
}

// The limit counts bytes after line ends are converted. The full form would take 400 bytes, and
// 256 of them are exactly 64 lines of "ab" with CR LF; cutting before the conversion would let
// more through.
TEST_F(LogTest, RawWritesStopAt256BytesInTheFile) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  // 200 characters and 100 line feeds: the file takes the first 256 bytes of the CR LF form.
  std::string text;
  for (int i = 0; i < 100; ++i) text += "ab\n";
  LogWrite(text.c_str());
  LogClose();
  const std::string file = ReadFileText(kLogFileName).substr(before);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "ab\r\n";
  EXPECT_EQ(file, expected.substr(0, 256));
}

// A stamp is written only when the last message ended its line, so callers can build a line in
// steps and must end it themselves.
TEST_F(LogTest, TwoMessagesBuildOneLineWithOneStamp) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  EXPECT_EQ(LogMessage("- User name: %s", "Ada"), 16);
  EXPECT_EQ(LogMessage(" (Team %s)\n", "42"), 11);
  LogMessage("next line\n");
  LogClose();
  EXPECT_EQ(ReadFileText(kLogFileName).substr(before),
            "[07:08:09] - User name: Ada (Team 42)\r\n[07:08:09] next line\r\n");
}

// LogWrite neither looks at nor changes the line-start state. The banner leaves it set, so the
// next message is stamped in mid-line; the raw line feed doesn't set it again, so " continues"
// gets no stamp.
TEST_F(LogTest, RawWritesLeaveTheLineStartAlone) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  LogWrite("banner without line end");
  LogMessage("stamped\n");
  LogMessage("open end");
  LogWrite("\n");
  LogMessage(" continues\n");
  LogClose();
  EXPECT_EQ(ReadFileText(kLogFileName).substr(before),
            "banner without line end[07:08:09] stamped\r\n[07:08:09] open end\r\n continues\r\n");
}

// The finished text must not be used as a format a second time: its "%s" and "%d" would then ask
// for arguments that don't exist.
TEST_F(LogTest, PercentSignsInArgumentsAreKept) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  LogMessage("Core said: %s\n", "100%s done %d");
  LogClose();
  EXPECT_EQ(ReadFileText(kLogFileName).substr(before), "[07:08:09] Core said: 100%s done %d\r\n");
}

// A level equal to the verbosity is written too. A suppressed message returns 0 and leaves no
// stamp behind.
TEST_F(LogTest, LevelsBelowTheVerbosityAreWritten) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  LogSetVerbosity(4);
  EXPECT_EQ(LogLevel(5, "level five\n"), 0);
  EXPECT_EQ(LogLevel(4, "level four\n"), 11);
  EXPECT_EQ(LogLevel(2, "level two\n"), 10);
  LogClose();
  EXPECT_EQ(ReadFileText(kLogFileName).substr(before), "[07:08:09] level four\r\n[07:08:09] level two\r\n");
}

TEST_F(LogTest, AfterCloseNothingReachesTheFile) {
  ASSERT_EQ(LogOpen(), 0);
  LogClose();
  const std::string closed = ReadFileText(kLogFileName);
  LogMessage("late\n");
  LogWrite("later\n");
  EXPECT_EQ(ReadFileText(kLogFileName), closed);
}

TEST_F(LogTest, MessagesOfManyThreadsStayWholeLines) {
  ASSERT_EQ(LogOpen(), 0);
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogMessage("thread %d line %d\n", t, i);
    });
  }
  // All threads must finish before LogClose, since messages after it no longer reach the file.
  for (std::thread& thread : threads) thread.join();
  LogClose();

  const std::string file = ReadFileText(kLogFileName).substr(before);
  // The slices below stop before the line feed, so the pattern ends in the carriage return. It
  // allows one digit for the thread, which holds for up to 10 threads. The match covers the whole
  // slice, so interleaved or doubly stamped lines fail; the order between threads is left open.
  const std::regex line(R"(\[07:08:09\] thread \d line \d+\r)");
  size_t lines = 0;
  size_t start = 0;
  for (size_t end = file.find('\n'); end != std::string::npos;
       start = end + 1, end = file.find('\n', start)) {
    EXPECT_TRUE(std::regex_match(file.substr(start, end - start), line)) << file.substr(start, end - start);
    ++lines;
  }
  // Equality means that the file ends with a line feed and no fragment follows it. The count, 8
  // times 200 or 1600, then shows that no message was lost.
  EXPECT_EQ(start, file.size());
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
