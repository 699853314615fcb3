// The qwk3 program itself, run in a fresh directory with no terminal behind its standard input.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client/expected_usage.h"
#include "support/special_files.h"
#include "support/test_files.h"

namespace {

using qwktest::CountOf;
using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

// Upper bound for one run; a run that waits for input it never gets is killed and fails the test.
constexpr const char* kRunTimeLimit = "60";

struct RunResult {
  int status;  // exit status, or -1 when the program did not end normally
  std::string output;
};

class Qwk3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binDir = std::getenv("QWK_BIN_DIR");
    if (binDir == nullptr) GTEST_SKIP() << "QWK_BIN_DIR is not set";
    program_ = std::filesystem::path(binDir) / "qwk3";
    ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
  }

  // Runs the program as `name` (a link in the test directory) with arguments; stdinRedirect is a
  // shell redirection of standard input ("</dev/null", "<&-" for a closed one) or, when it begins with
  // "|", the text after the bar is piped in. outputRedirect sends what the run prints to output.txt.
  RunResult Run(const std::string& arguments, const std::string& stdinRedirect = "</dev/null",
                const std::string& name = "qwk3", const std::string& outputRedirect = ">output.txt 2>&1") {
    const std::filesystem::path link = dir_ / "bin" / name;
    std::filesystem::create_directories(link.parent_path());
    if (!std::filesystem::exists(link)) std::filesystem::create_symlink(program_, link);
    const bool piped = !stdinRedirect.empty() && stdinRedirect[0] == '|';
    const std::string command = (piped ? "printf '" + stdinRedirect.substr(1) + "' | " : std::string()) +
                                "QWK_REGISTRY_DIR='" + (dir_ / "registry").string() + "' timeout " +
                                kRunTimeLimit + " '" + link.string() + "' " + arguments + " " +
                                (piped ? std::string() : stdinRedirect) + " " + outputRedirect;
    const int wait = std::system(command.c_str());
    RunResult result{-1, ReadFileText("output.txt")};
    std::filesystem::remove("output.txt");
    if (wait != -1 && WIFEXITED(wait)) result.status = WEXITSTATUS(wait);
    return result;
  }

  static std::string BadArgumentBlock(const std::string& error) {
    return "\n\n\n" + error + "Bad Argument(s) received\n\n" + kExpectedUsage +
           "Please note the above recognized flags and try again.\n"
           "Press any key to exit.\n"
           "\nQuillwork Client Shutdown.\n";
  }

  TempDir dir_{TempDir::kEnter};
  std::filesystem::path program_;
};

struct BadCase {
  const char* arguments;
  const char* error;
  bool signalLine = false;  // the verbosity asked for (6 or more) shows the shutdown's signal line
};

// Output with every short time stamp replaced by "[hh:mm:ss]".
std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\])");
  return std::regex_replace(text, stamp, "[hh:mm:ss]");
}

class Qwk3BadArgumentTest : public Qwk3Test, public ::testing::WithParamInterface<BadCase> {};

TEST_P(Qwk3BadArgumentTest, PrintsTheBlockWaitsForAKeyAndEndsInOrder) {
  const RunResult run = Run(GetParam().arguments);
  EXPECT_EQ(run.status, 0);
  std::string expected = BadArgumentBlock(GetParam().error);
  if (GetParam().signalLine) {
    expected.insert(expected.rfind("\nQuillwork Client Shutdown."),
                    "[hh:mm:ss] ***** Got a SIGTERM signal (2) from OS\n");
  }
  EXPECT_EQ(WithoutStamps(run.output), expected);
  // The log is not open yet when the command line is read.
  EXPECT_FALSE(std::filesystem::exists("QWKlog.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Words, Qwk3BadArgumentTest,
    ::testing::Values(BadCase{"-delete 10", "Error: Argument to -delete out of range. Must be <10"},
                      BadCase{"-delete", "Error: -delete must be followed by an argument\n"},
                      BadCase{"-verbosity 0", "Error: Verbosity must be between 1 (min) and 9 (max)"},
                      BadCase{"-verbosity 10", "Error: Verbosity must be between 1 (min) and 9 (max)", true},
                      BadCase{"-verbosity", "Error: -verbosity must be followed by an argument\n"},
                      BadCase{"-send", "Error: -send must be followed by an argument\n"},
                      BadCase{"-licence", "Bad argument: -licence\n"},
                      BadCase{"-local -bogus",
                              "Using local directory for work files\nBad argument: -bogus\n"}));

TEST_F(Qwk3Test, BadArgumentWithClosedStandardInputDoesNotHang) {
  const RunResult run = Run("-nonsense", "<&-");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, BadArgumentBlock("Bad argument: -nonsense\n"));
}

TEST_F(Qwk3Test, BadArgumentTakesOneKeyFromAPipe) {
  const RunResult run = Run("-x", "|kk");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, BadArgumentBlock("Bad argument: -x\n"));
}

TEST_F(Qwk3Test, LicenceEndsWithStatusZeroBeforeAnyLog) {
  const RunResult run = Run("-license -delete 10");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind("\n\n\n", 0), 0u);
  EXPECT_NE(run.output.find("Quillwork Client Licence Agreement"), std::string::npos);
  EXPECT_EQ(run.output.find("Bad Argument"), std::string::npos);
  EXPECT_EQ(run.output.find("Shutdown"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("QWKlog.txt"));
}

TEST_F(Qwk3Test, UsageShowsTheNameTheProgramWasCalledBy) {
  const RunResult run = Run("-?", "</dev/null", "a-very-long-program-name-of-forty-chars");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("\nUsage:   a-very-long-program-name-of-fo [-mode]\n\n"), std::string::npos)
      << run.output;
}

TEST_F(Qwk3Test, ClosedStandardDescriptorsAreNotTakenByTheLog) {
  // Started with closed standard descriptors, the client must not open its log as one of them:
  // the console echo would then write every line into the log a second time.
  const struct {
    const char* stdinRedirect;
    const char* outputRedirect;
  } cases[] = {{"</dev/null", ">&- 2>output.txt"}, {"<&-", ">&- 2>&-"}};
  for (const auto& c : cases) {
    std::filesystem::remove("QWKlog.txt");
    WriteFileText("client.cfg",
                  "[settings]\nusername=Tester\nteam=7\nasknet=no\nmachineid=1\nuserid=1A2B3C4D\n"
                  "[servers]\nprimary=127.0.0.1:1\nsecondary=127.0.0.1:1\n");
    const RunResult run = Run("-local -queueinfo", c.stdinRedirect, "qwk3", c.outputRedirect);
    EXPECT_EQ(run.status, 0) << c.outputRedirect;
    const std::string log = ReadFileText("QWKlog.txt");
    EXPECT_EQ(CountOf(log, "CURRENT QUEUE: "), 1u) << c.outputRedirect << "\n" << log;
    EXPECT_EQ(CountOf(log, "Quillwork Client Shutdown."), 1u) << c.outputRedirect;
  }
}

TEST_F(Qwk3Test, StartUpOpensTheLogWithBannerAndArguments) {
  // A complete configuration, so that start-up needs no server; the queue listing then ends the run.
  WriteFileText("client.cfg",
                "[settings]\nusername=Tester\nteam=7\nasknet=no\nmachineid=1\nuserid=1A2B3C4D\n"
                "[servers]\nprimary=127.0.0.1:1\nsecondary=127.0.0.1:1\n");
  const RunResult run = Run("-local -verbosity 4 -queueinfo");
  EXPECT_EQ(run.status, 0);
  const std::string log = ReadFileText("QWKlog.txt");
  EXPECT_NE(log.find("\r\n\r\n--- Opening Log file ["), std::string::npos);
  EXPECT_NE(log.find("# Console Edition #"), std::string::npos);
  EXPECT_NE(log.find("                       Quillwork Client Version 3.25\r\n"), std::string::npos);
  EXPECT_NE(log.find("Arguments: -local -verbosity 4 -queueinfo \r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("CURRENT QUEUE: \r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\nQuillwork Client Shutdown.\r\n"), std::string::npos);
  // Every log line is also on the console, with LF line ends there.
  EXPECT_NE(run.output.find("Using local directory for work files\n"), std::string::npos);
  EXPECT_NE(run.output.find("Arguments: -local -verbosity 4 -queueinfo \n\n"), std::string::npos);
  EXPECT_EQ(run.output.find('\r'), std::string::npos);
}

// A complete configuration, so that start-up needs no server.
constexpr const char* kLoopbackConfig =
    "[settings]\nusername=Tester\nteam=7\nasknet=no\nmachineid=1\nuserid=1A2B3C4D\n"
    "[servers]\nprimary=127.0.0.1:1\nsecondary=127.0.0.1:1\n";

TEST_F(Qwk3Test, FatalStartUpEndsSayWhatFailedWhereAndWhyAtTheDefaultVerbosity) {
  const struct {
    const char* name;
    void (*prepare)();
    const char* line;
  } cases[] = {
      {"directory for queue.dat", [] { std::filesystem::create_directory("queue.dat"); },
       "Fatal: could not save the work queue queue.dat: a directory is in the way\n"},
      {"file for work/", [] { WriteFileText("work", "x"); },
       "Fatal: could not create the work directory work/: something other than a directory is in the way\n"},
      {"pipe for queue.dat", [] { qwktest::MakeFifo("queue.dat"); },
       "Fatal: could not save the work queue queue.dat: a named pipe is in the way\n"},
      {"socket for queue.dat", [] { qwktest::MakeSocketFile("queue.dat"); },
       "Fatal: could not save the work queue queue.dat: a socket is in the way\n"},
      {"pipe for client.cfg",
       [] {
         std::filesystem::remove("client.cfg");
         qwktest::MakeFifo("client.cfg");
       },
       "Fatal: no usable configuration in client.cfg: a named pipe is in the way\n"},
      {"pipe for qwk3.lock", [] { qwktest::MakeFifo("qwk3.lock"); },
       "Fatal: could not lock qwk3.lock: a named pipe is in the way\n"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path caseDir = dir_ / c.name;
    std::filesystem::create_directory(caseDir);
    std::filesystem::current_path(caseDir);
    WriteFileText("client.cfg", kLoopbackConfig);
    c.prepare();
    std::vector<std::pair<std::string, mode_t>> before;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      before.emplace_back(entry.path().filename(), qwktest::KindAt(entry.path()));
    }
    const RunResult run = Run("-local -queueinfo");
    EXPECT_EQ(run.status, 255) << c.name;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.name << ":\n" << run.output;
    // What stood in the way is still there as it was, and no temporary file was left beside it.
    for (const auto& [name, kind] : before) EXPECT_EQ(qwktest::KindAt(name), kind) << c.name << ": " << name;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      EXPECT_NE(entry.path().extension(), ".tmp") << c.name << ": " << entry.path();
    }
    std::filesystem::current_path(dir_.path());
  }
}

// A queue with a finished and a ready unit, its version word as given.
std::string QueueWithTwoUnits(uint32_t version) {
  std::string queue(7056, '\0');
  const auto put = [&queue](size_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) queue[at + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  };
  put(0, version);
  put(8 + 704 * 3, 2);  // slot 3 DONE
  put(8 + 704 * 5, 1);  // slot 5 READY
  return queue;
}

// The entries of dir whose names begin with prefix.
std::vector<std::filesystem::path> NamesBeginningWith(const std::filesystem::path& dir,
                                                      const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

TEST_F(Qwk3Test, ADamagedQueueFileIsKeptBesideTheNewQueueWithItsUnitFiles) {
  std::string shortQueue(3000, 'q');
  shortQueue.replace(0, 4, std::string("\x45\x01\0\0", 4));  // version 325, then cut off
  std::string oldShort(1000, 'o');
  oldShort.replace(0, 4, std::string("\x64\0\0\0", 4));  // version 100, too short to convert
  const struct {
    const char* name;
    std::string content;
    const char* reason;
    bool converted;  // a copy from before the conversion is kept too
  } cases[] = {
      {"too short", shortQueue, "it is too short (3000 bytes)", false},
      {"all zero", std::string(7056, '\0'), "it holds only zero bytes", false},
      {"not convertible", oldShort, "it could not be converted", true},
      {"flipped version", QueueWithTwoUnits(321), "its conversion would drop every unit it holds", true},
  };
  for (const auto& c : cases) {
    const std::filesystem::path caseDir = dir_ / c.name;
    std::filesystem::create_directories(caseDir / "work");
    std::filesystem::current_path(caseDir);
    WriteFileText("client.cfg", kLoopbackConfig);
    WriteFileText("queue.dat", c.content);
    WriteFileText("work/wudata_03.dat", "unit data");
    const RunResult run = Run("-local -queueinfo");
    EXPECT_EQ(run.status, 0) << c.name;
    const std::vector<std::filesystem::path> kept = NamesBeginningWith(caseDir, "queue.dat.damaged-");
    ASSERT_EQ(kept.size(), 1u) << c.name;
    const std::string keptName = kept[0].filename().string();
    EXPECT_EQ(keptName.size(), std::string("queue.dat.damaged-YYYYMMDD-HHMMSS").size());
    EXPECT_TRUE(ReadFileText(kept[0]) == c.content) << c.name << ": the kept file differs";
    const std::vector<std::filesystem::path> copies =
        NamesBeginningWith(caseDir, "queue.dat.pre-conversion-");
    ASSERT_EQ(copies.size(), c.converted ? 1u : 0u) << c.name;
    if (c.converted) {
      EXPECT_TRUE(ReadFileText(copies[0]) == c.content) << c.name << ": the copy differs";
    }
    EXPECT_EQ(std::filesystem::file_size("queue.dat"), 7056u) << c.name;
    // The unit files went with the kept queue, under the same date and time; the new queue has a
    // work directory of its own.
    const std::string keptWork = "work.damaged-" + keptName.substr(std::string("queue.dat.damaged-").size());
    EXPECT_EQ(ReadFileText(keptWork + "/wudata_03.dat"), "unit data") << c.name;
    EXPECT_TRUE(std::filesystem::is_directory("work")) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty("work")) << c.name;
    const std::string line = std::string("Kept the damaged work queue (") + c.reason + ") as " + keptName +
                             "; its unit files moved from work/ to " + keptWork + "/\n";
    EXPECT_NE(run.output.find(line), std::string::npos) << c.name << ":\n" << run.output;
    std::filesystem::current_path(dir_.path());
  }
}

}  // namespace
