#include "client/client_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/fake_env.h"
#include "base/signal.h"
#include "client/running_core.h"
#include "log/log.h"
#include "support/test_files.h"

namespace {

constexpr uint64_t kBoundMs = 1000;

// Marks a core started through the fake Env as the running one, for as long as the test runs.
class RunningFakeCore {
 public:
  RunningFakeCore(FakeEnv* env, uint32_t runningPolls) {
    env->QueueProcess(102, runningPolls);
    uint64_t pid = 0;
    EXPECT_EQ(env->StartProcess("QwkCore_a0.exe -dir work/ -suffix 01", &pid), 0);
    TheRunningCore().pid = pid;
    TheRunningCore().running = true;
  }
  ~RunningFakeCore() {
    TheRunningCore().running = false;
    TheRunningCore().pid = 0;
  }
};

TEST(WaitForStoppedCore, ReturnsAtOnceWithoutACore) {
  FakeEnv env;
  ScopedEnv scoped(&env);
  EXPECT_TRUE(WaitForStoppedCore(kBoundMs));
  EXPECT_EQ(env.TotalSleptMs(), 0u);
}

TEST(WaitForStoppedCore, ReturnsWhenTheCoreEnds) {
  FakeEnv env;
  ScopedEnv scoped(&env);
  RunningFakeCore core(&env, 3);
  EXPECT_TRUE(WaitForStoppedCore(kBoundMs));
  EXPECT_EQ(env.Polls(), 4u);
  EXPECT_LT(env.TotalSleptMs(), kBoundMs);
}

TEST(WaitForStoppedCore, GivesUpAtTheBound) {
  FakeEnv env;
  ScopedEnv scoped(&env);
  RunningFakeCore core(&env, 1000000);
  EXPECT_FALSE(WaitForStoppedCore(kBoundMs));
  EXPECT_EQ(env.TotalSleptMs(), kBoundMs);
}

// Stop requests that arrive together: both semaphores' watchers and the console's thread.
constexpr int kSimultaneousRequests = 3;
// Runs of the race; each is a fresh process.
constexpr int kRaceRuns = 40;

// Starts the requests on threads of their own, released at the same moment, with the console
// echo going to consolePath; one of them ends the process.
[[noreturn]] void StopRequestsAtOnce(const std::string& consolePath) {
  int console = open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (console < 0 || dup2(console, STDOUT_FILENO) < 0) _exit(99);
  LogSetConsoleEcho(true);
  LogSetVerbosity(kVerbosityMax);
  static std::atomic<bool> go{false};
  std::vector<std::thread> requests;
  const int32_t signals[kSimultaneousRequests] = {kSignalInterrupt, kSignalTerminate, kSignalInterrupt};
  for (int32_t signal : signals) {
    requests.emplace_back([signal] {
      while (!go.load()) {
      }
      ClientSignalHandler(signal);
    });
  }
  go.store(true);
  for (;;) pause();
}

TEST(ClientSignalHandlerDeathTest, SimultaneousStopRequestsShutDownOnce) {
  // Forked without a new start of the test program, so that the child writes where the test reads.
  GTEST_FLAG_SET(death_test_style, "fast");
  qwktest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string consolePath = dir.path() + "/console.txt";
  for (int run = 0; run < kRaceRuns; ++run) {
    EXPECT_EXIT(StopRequestsAtOnce(consolePath), ::testing::ExitedWithCode(0), "") << "run " << run;
    const std::string console = qwktest::ReadFileText(consolePath);
    EXPECT_EQ(qwktest::CountOf(console, "***** Got "), 1u) << "run " << run << ":\n" << console;
    EXPECT_EQ(qwktest::CountOf(console, "Quillwork Client Shutdown."), 1u) << "run " << run << ":\n"
                                                                           << console;
  }
}

}  // namespace
