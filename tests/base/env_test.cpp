/*
 * Checks the process and clock calls of Env, first against the real system and then against the
 * scripted FakeEnv. The real-process cases write a small shell script into a scratch directory,
 * start it through RealEnv() and poll ProcessExitCode until the child has ended; what the child
 * saw comes back through a file it writes. The fixture keeps the started ids to end leftover
 * children. The current environment is shared state, so the switching test has to finish with the
 * real one installed.
 */
#include "base/env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_env.h"
#include "base/thread.h"
#include "base/v3_time.h"
#include "support/test_files.h"

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

// How often the tests look at a child that has not ended yet (no assertion depends on it).
constexpr auto kPollPause = std::chrono::milliseconds(5);

// Polls until the code is something other than kProcessStillActive. An id that is no child gives
// kProcessUnknown, which ends the loop as well; a child that hangs keeps it going, as there is no
// time limit.
uint32_t waitForExit(Env& env, uint64_t pid) {
  for (;;) {
    uint32_t code = env.ProcessExitCode(pid);
    if (code != kProcessStillActive) return code;
    std::this_thread::sleep_for(kPollPause);
  }
}

class RealProcessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // An ASSERT leaves a test early, so children can still be running here. Waiting after the kill
  // makes sure they have ended before dir_ is destroyed with the scripts in it.
  void TearDown() override {
    for (uint64_t pid : started_) {
      if (RealEnv().ProcessExitCode(pid) == kProcessStillActive) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        waitForExit(RealEnv(), pid);
      }
    }
  }
  // Writes an executable shell script into the scratch directory.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ / name;
    WriteFileText(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
  }
  int start(const std::string& line, uint64_t* pid) {
    int rc = RealEnv().StartProcess(line.c_str(), pid);
    if (rc == 0) started_.push_back(*pid);
    return rc;
  }
  TempDir dir_;
  std::vector<uint64_t> started_;
};

TEST_F(RealProcessTest, ReportsTheExitCodeAndKeepsIt) {
  std::string path = script("core.sh", "exit 42");
  uint64_t pid = 0;
  ASSERT_EQ(start(path, &pid), 0);
  EXPECT_NE(pid, 0u);
  EXPECT_EQ(waitForExit(RealEnv(), pid), 42u);
  EXPECT_EQ(RealEnv().ProcessExitCode(pid), 42u) << "a second poll gives the same code";
}

TEST_F(RealProcessTest, SplitsTheLineAtBlanksAndLineFeeds) {
  std::string out = dir_ / "args";
  // The shell's printf repeats its format for each argument, so the file gets the argument count
  // first and then the arguments, each closed by a bar. Two blanks in a row, the line feed and the
  // blank at the end must not yield empty arguments: the count is 4.
  std::string path = script("args.sh", "printf '%s|' \"$#\" \"$@\" > " + out);
  uint64_t pid = 0;
  ASSERT_EQ(start(path + " -dir  work/\n-suffix 01 ", &pid), 0);
  EXPECT_EQ(waitForExit(RealEnv(), pid), 0u);
  EXPECT_EQ(ReadFileText(out), "4|-dir|work/|-suffix|01|");
}

TEST_F(RealProcessTest, ABareNameRunsFromTheCurrentDirectory) {
  std::string out = dir_ / "ran";
  script("QwkCore_a4.exe", "echo yes > " + out);
  std::filesystem::path previous = std::filesystem::current_path();
  // The current directory belongs to the whole process. It is put back before the ASSERT, which
  // would otherwise return with later tests left in a directory that is about to be deleted.
  std::filesystem::current_path(dir_.path());
  uint64_t pid = 0;
  int rc = start("QwkCore_a4.exe -dir work/", &pid);
  std::filesystem::current_path(previous);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(waitForExit(RealEnv(), pid), 0u);
  EXPECT_EQ(ReadFileText(out), "yes\n");
}

TEST_F(RealProcessTest, RunsAtLowestPriorityInItsOwnSessionWithSignalsUnblocked) {
  // After "set --" the fields are positional parameters: $6 is the session, shifting by 18 brings
  // field 19 to $1, and 22 more bring field 41 there. The split is at blanks, so the script's
  // name, which shows up in field 2, must not contain one.
  std::string out = dir_ / "facts";
  // Fields of /proc/<pid>/stat: 6 session, 19 nice, 41 scheduling policy (5 is SCHED_IDLE).
  std::string path = script("facts.sh",
                            "read -r line < /proc/$$/stat\n"
                            "set -- $line\n"
                            "session=$6\n"
                            "shift 18\n"
                            "nice=$1\n"
                            "shift 22\n"
                            "policy=$1\n"
                            "blocked=$(grep SigBlk /proc/$$/status | tr -d ' \\t' | cut -d: -f2)\n"
                            "echo \"$$ $session $nice $policy $blocked\" > " +
                                out);
  // The caller blocks the terminate signal (as a thread waiting for signals does); the child must
  // not inherit that.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  uint64_t pid = 0;
  int rc = start(path, &pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(waitForExit(RealEnv(), pid), 0u);
  std::istringstream facts(ReadFileText(out));
  uint64_t self = 0, session = 0;
  int nice = 0, policy = -1;
  std::string blocked;
  facts >> self >> session >> nice >> policy >> blocked;
  EXPECT_EQ(self, pid);
  EXPECT_EQ(session, pid) << "the child leads a session of its own";
  EXPECT_EQ(nice, 19);
  EXPECT_EQ(policy, 5) << "SCHED_IDLE";
  // SigBlk is a hexadecimal mask with signal n at bit n - 1; an inherited SIGTERM (15) would show
  // as 0000000000004000.
  EXPECT_EQ(blocked, "0000000000000000");
}

TEST_F(RealProcessTest, StillRunningThenKilledBySignal) {
  // exec turns the shell into sleep, so the kill below ends it and no sleeping grandchild stays
  // behind.
  std::string path = script("hang.sh", "exec sleep 600");
  uint64_t pid = 0;
  ASSERT_EQ(start(path, &pid), 0);
  EXPECT_EQ(RealEnv().ProcessExitCode(pid), kProcessStillActive);
  EXPECT_EQ(RealEnv().ProcessEndSignal(pid), 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  EXPECT_EQ(waitForExit(RealEnv(), pid), kProcessSignalBase + SIGKILL);
  EXPECT_EQ(RealEnv().ProcessExitCode(pid), 137u);
  EXPECT_EQ(RealEnv().ProcessEndSignal(pid), SIGKILL);
}

TEST_F(RealProcessTest, TellsAnEndBySignalFromAnExitWithTheSameCode) {
  struct Case {
    const char* body;
    uint32_t code;
    int32_t signal;
    bool fromOutside;
  };
  // A code alone cannot tell the first two rows apart: 137 is a plain exit in one and 128 + 9 in
  // the other, and only ProcessEndSignal differs. The last column is not looked at for a row
  // without a signal.
  const Case cases[] = {
      {"exit 137", 137, 0, false},
      {"kill -KILL $$", 137, SIGKILL, true},
      {"kill -TERM $$", 143, SIGTERM, true},
      {"kill -INT $$", 130, SIGINT, true},
      {"kill -HUP $$", 129, SIGHUP, true},
      {"kill -SEGV $$", 139, SIGSEGV, false},
      {"kill -ABRT $$", 134, SIGABRT, false},
      {"kill -XCPU $$", 152, SIGXCPU, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A stop and a continue in between end nothing.
    std::string path = script("end.sh", std::string("kill -STOP $$\n") + c.body);
    uint64_t pid = 0;
    ASSERT_EQ(start(path, &pid), 0);
    siginfo_t info{};
    // Waits until the script has really stopped itself. WNOWAIT leaves the stop uncollected, so
    // the poll on the next line can still meet it and must answer that the child is active.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_EQ(RealEnv().ProcessExitCode(pid), kProcessStillActive);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGCONT), 0);
    EXPECT_EQ(waitForExit(RealEnv(), pid), c.code);
    EXPECT_EQ(RealEnv().ProcessEndSignal(pid), c.signal);
    if (c.signal != 0) {
      EXPECT_EQ(SignalComesFromOutside(c.signal), c.fromOutside);
    }
  }
}

TEST_F(RealProcessTest, RefusesWhatCannotRun) {
  script("not-executable.sh", "exit 0");
  ::chmod((dir_ / "not-executable.sh").c_str(), 0600);
  std::string missing = dir_ / "no-such-core";
  std::string noExec = dir_ / "not-executable.sh";
  const std::string lines[] = {missing, noExec, "", "  \n ", "./definitely-not-here-qwk"};
  for (const std::string& line : lines) {
    uint64_t pid = 99;
    EXPECT_EQ(start(line, &pid), -1) << "'" << line << "'";
    EXPECT_EQ(pid, 0u);
  }
  uint64_t pid = 0;
  EXPECT_EQ(RealEnv().StartProcess(nullptr, &pid), -1);
  EXPECT_EQ(RealEnv().StartProcess(missing.c_str(), nullptr), -1);
}

// Process 1 exists but is not a child of the test. 1 << 40 does not fit a 32-bit process id; cut
// down it would be 0, which to waitpid means a whole process group.
TEST(RealEnvProcess, UnknownIdsAreNotChildren) {
  EXPECT_EQ(RealEnv().ProcessExitCode(1), kProcessUnknown);
  EXPECT_EQ(RealEnv().ProcessExitCode(0), kProcessUnknown);
  EXPECT_EQ(RealEnv().ProcessExitCode(1ULL << 40), kProcessUnknown);
}

TEST(RealEnvClock, NowIsTheSystemClock) {
  v3Time now = RealEnv().Now();
  int64_t unixNow = static_cast<int64_t>(::time(nullptr));
  int64_t seconds = v3TimeSeconds(now);
  EXPECT_GE(seconds + kUnixEpochOffset, unixNow - 5);
  EXPECT_LE(seconds + kUnixEpochOffset, unixNow + 5);
}

TEST(CurrentEnvSwitch, FakeReplacesAndNullRestores) {
  EXPECT_EQ(&CurrentEnv(), &RealEnv());
  FakeEnv fake(v3TimeFromSeconds(86400));
  SetCurrentEnv(&fake);
  EXPECT_EQ(&CurrentEnv(), &fake);
  v3Time now;
  ASSERT_EQ(v3TimeNow(&now), 0);
  EXPECT_EQ(v3TimeSeconds(now), 86400);
  SetCurrentEnv(nullptr);
  EXPECT_EQ(&CurrentEnv(), &RealEnv());
  {
    ScopedEnv outer(&fake);
    FakeEnv inner;
    {
      ScopedEnv nested(&inner);
      EXPECT_EQ(&CurrentEnv(), &inner);
    }
    EXPECT_EQ(&CurrentEnv(), &fake);
  }
  EXPECT_EQ(&CurrentEnv(), &RealEnv());
}

TEST(FakeEnvClock, SleepAdvancesTheClockAndIsRecorded) {
  FakeEnv fake(v3TimeFromSeconds(10));
  std::vector<uint64_t> hooked;
  fake.SetSleepHook([&](uint64_t ms) { hooked.push_back(ms); });
  fake.SleepMs(2000);
  fake.SleepMs(1000);
  fake.SleepMs(250);
  // 10 s plus 3.25 s of sleep is 13.25 s, and the 500 ms added below make 13.75 s, so the whole
  // seconds stay 13 both times.
  EXPECT_EQ(v3TimeSeconds(fake.Now()), 13);
  EXPECT_EQ(fake.Sleeps(), (std::vector<uint64_t>{2000, 1000, 250}));
  EXPECT_EQ(hooked, fake.Sleeps());
  EXPECT_EQ(fake.TotalSleptMs(), 3250u);
  fake.AdvanceMs(500);
  EXPECT_EQ(v3TimeSeconds(fake.Now()), 13);
  EXPECT_NE(fake.Now().lo, 0u) << "half a second lives in the fraction";
  fake.SetNow(v3TimeFromSeconds(-5));
  EXPECT_EQ(v3TimeSeconds(fake.Now()), -5);
}

TEST(FakeEnvProcesses, FollowTheirScripts) {
  FakeEnv fake;
  // Scripts are used up in the order they were queued, one for each start. This one reports still
  // active for two polls and then 100, also when asked again; the next one makes its start fail.
  fake.QueueProcess(100, 2);
  fake.QueueStartFailure();
  fake.QueueProcess(128 + 11);
  std::vector<std::string> seenByHook;
  fake.SetStartHook([&](const std::string& line) { seenByHook.push_back(line); });

  uint64_t first = 0;
  ASSERT_EQ(fake.StartProcess("QwkCore_a4.exe -dir work/ -suffix 01", &first), 0);
  EXPECT_EQ(fake.ProcessExitCode(first), kProcessStillActive);
  EXPECT_EQ(fake.ProcessExitCode(first), kProcessStillActive);
  EXPECT_EQ(fake.ProcessExitCode(first), 100u);
  EXPECT_EQ(fake.ProcessExitCode(first), 100u);
  uint64_t failed = 7;
  EXPECT_EQ(fake.StartProcess("second", &failed), -1);
  EXPECT_EQ(failed, 0u);
  uint64_t third = 0;
  ASSERT_EQ(fake.StartProcess("third", &third), 0);
  EXPECT_NE(third, first);
  EXPECT_EQ(fake.ProcessExitCode(third), 139u);
  uint64_t unscripted = 7;
  EXPECT_EQ(fake.StartProcess("fourth", &unscripted), -1) << "nothing scripted: the start fails";
  EXPECT_EQ(fake.ProcessExitCode(12345), kProcessUnknown);
  const std::vector<std::string> lines = {"QwkCore_a4.exe -dir work/ -suffix 01", "second", "third",
                                          "fourth"};
  EXPECT_EQ(fake.CommandLines(), lines);
  EXPECT_EQ(seenByHook, lines);
  // Four polls of first, one of third and one of the unknown id 12345.
  EXPECT_EQ(fake.Polls(), 6u);
}

}  // namespace
