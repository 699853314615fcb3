/*
 * Checks that a core's process group is stopped while at least one holder wants it frozen, and
 * continued when the last one lets go. Recording functions replace the real stop and continue
 * calls, so the tests compare the exact sequence of calls and no process is touched. The holds
 * outlive a core, while the stopped state belongs to one core.
 */
#include "client/core_freezer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/running_core.h"

namespace {

std::vector<std::string> calls;

int fakeStop(int64_t pgid) {
  calls.push_back("stop " + std::to_string(pgid));
  return 0;
}
int fakeContinue(int64_t pgid) {
  calls.push_back("continue " + std::to_string(pgid));
  return 0;
}

class CoreFreezerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    SetCoreFreezeCalls(fakeStop, fakeContinue);
    setCore(0);
  }
  void TearDown() override {
    // The holds are dropped while the fakes are still installed, so a thaw this causes reaches
    // them.
    CoreFreezeHold(kFreezeManual | kFreezeBattery | kFreezeDuty, false);
    setCore(0);
    SetCoreFreezeCalls(nullptr, nullptr);
  }
  static void setCore(uint64_t pid) {
    TheRunningCore().pid = pid;
    TheRunningCore().running = pid != 0;
  }
};

TEST_F(CoreFreezerTest, FreezesWhileAnyHolderHoldsAndThawsWhenNoneDoes) {
  setCore(500);
  CoreFreezeHold(kFreezeManual, true);
  CoreFreezeHold(kFreezeBattery, true);
  EXPECT_TRUE(CoreFrozen());
  CoreFreezeHold(kFreezeManual, false);
  EXPECT_TRUE(CoreFrozen());
  CoreFreezeHold(kFreezeBattery, false);
  EXPECT_FALSE(CoreFrozen());
  // The second hold and the first release change nothing, so they make no call.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop 500", "continue 500"}));
}

TEST_F(CoreFreezerTest, AHoldWithoutACoreFreezesTheNextCoreAtItsFirstTick) {
  CoreFreezeHold(kFreezeDuty, true);
  EXPECT_TRUE(calls.empty());
  setCore(600);
  CoreFreezeEnforce();
  EXPECT_EQ(calls, (std::vector<std::string>{"stop 600"}));
  // The core ends; the next one is frozen afresh and the ended one is never continued.
  setCore(601);
  CoreFreezeEnforce();
  EXPECT_EQ(calls, (std::vector<std::string>{"stop 600", "stop 601"}));
}

TEST_F(CoreFreezerTest, AnInterruptThawsTheCoreForTheRestOfItsRun) {
  setCore(700);
  CoreFreezeHold(kFreezeManual, true);
  CoreThawForInterrupt();
  EXPECT_FALSE(CoreFrozen());
  CoreFreezeEnforce();
  // A new hold does not stop a core already thawed for an interrupt.
  CoreFreezeHold(kFreezeBattery, true);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop 700", "continue 700"}));
  // The holds still stand for the next core.
  setCore(701);
  CoreFreezeEnforce();
  EXPECT_EQ(calls.back(), "stop 701");
}

}  // namespace
