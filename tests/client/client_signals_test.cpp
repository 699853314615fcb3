#include "client/client_signals.h"

#include <gtest/gtest.h>

#include "base/env.h"
#include "base/fake_env.h"
#include "client/running_core.h"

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

}  // namespace
