#include "client/core_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/byte_order.h"
#include "base/fake_env.h"
#include "base/thread.h"
#include "client/running_core.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "queue/work_queue.h"
#include "status/unit_info.h"
#include "support/test_files.h"

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

constexpr uint32_t kSlot = 3;

std::string logText() {
  std::string text = ReadFileText("QWKlog.txt");
  std::erase(text, '\r');
  return text;
}

// A stand-in core: a shell script that appends `logLines` to its log and exits with `exitCode`.
void writeScriptCore(const char* name, const std::string& logLines, int exitCode) {
  WriteFileText(name, "#!/bin/sh\nprintf '" + logLines + "' >> work/logfile_03.txt\nexit " +
                          std::to_string(exitCode) + "\n");
  chmod(name, 0755);
}

void writeUnitInfoRecord(uint32_t done, uint32_t total) {
  uint8_t record[kWuInfoRecordSize] = {};
  std::memcpy(record + kWuInfoNameOffset, "p1234_test_unit", 15);
  v3Store32LE(record + kWuInfoTotalOffset, total);
  v3Store32LE(record + kWuInfoDoneOffset, done);
  WriteFileText("work/wuinfo_03.dat", std::string(reinterpret_cast<char*>(record), sizeof record));
}

class CoreRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("work");
    ClientSettings& settings = Settings();
    settings = ClientSettings{};
    settings.cpuUsage = 100;
    settings.useAssembly = 1;
    settings.honourDeadlines = 1;
    settings.clientSubtype = kSubtypeConsole;
    RunningCore& core = TheRunningCore();
    core.running = false;
    core.pid = 0;
    core.restartRequested = false;
    core.deadlineInterrupt = false;
    QueueSetImage(QueueCreate());
    LogOpen();
  }
  void TearDown() override { LogClose(); }

  QueueEntry& slot() { return QueueImage()->slots[kSlot]; }

  TempDir dir_{TempDir::kEnter};
};

TEST_F(CoreRunnerTest, DefaultCommandLineHoldsOnlyTheContract) {
  const std::string pid = std::to_string(v3GetPid());
  EXPECT_EQ(BuildCoreCommandLine("QwkCore_a0.exe", "work/", "03", false),
            "QwkCore_a0.exe -dir work/ -suffix 03 -lifeline " + pid + "\n");
}

TEST_F(CoreRunnerTest, SettingsAddTheirPiecesInOrder) {
  ClientSettings& settings = Settings();
  settings.corePriority = 96;
  settings.cpuUsage = 40;
  settings.useAssembly = 0;
  settings.serviceMode = true;
  settings.forceAsm = true;
  TheRunningCore().restartRequested = true;
  const std::string pid = std::to_string(v3GetPid());
  EXPECT_EQ(
      BuildCoreCommandLine("QwkCore_a0.exe", "work/", "07", true),
      "QwkCore_a0.exe -dir work/ -suffix 07 -cleanup -priority 96 -cpu 40 -noassembly -notermcheck -service "
      "-forceasm -lifeline " +
          pid + "\n");
  // The restart request is used up by the start that carries it.
  EXPECT_EQ(BuildCoreCommandLine("QwkCore_a0.exe", "work/", "07", false).find("-notermcheck"),
            std::string::npos);
}

TEST_F(CoreRunnerTest, CommandLineNeverPassesItsLimit) {
  const std::string longName(390, 'c');
  const std::string line = BuildCoreCommandLine(longName.c_str(), "work/", "03", false);
  EXPECT_EQ(line.size(), kCommandLineMax);
  EXPECT_EQ(line, longName.substr(0, kCommandLineMax));
}

TEST_F(CoreRunnerTest, PartnerEditionNamesItsCoresWithItsPrefix) {
  EXPECT_EQ(CoreFileName(0xa0), "QwkCore_a0.exe");
  Settings().clientSubtype = kSubtypePartner;
  EXPECT_EQ(CoreFileName(0x1f), "OrvaneQwkCore_1f.exe");
}

TEST_F(CoreRunnerTest, ACoreThatCannotStartGivesNinetyNineAfterOnePoll) {
  FakeEnv env;
  ScopedEnv use(&env);
  env.QueueStartFailure();
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", true), kExitStartFailed);
  EXPECT_EQ(env.TotalSleptMs(), kCorePollMs);
  EXPECT_EQ(logText().find("QwkCore_a0.exe"), std::string::npos);  // no message of its own
}

TEST_F(CoreRunnerTest, PollsEveryTwoSecondsUntilTheCoreEnds) {
  FakeEnv env;
  ScopedEnv use(&env);
  env.QueueProcess(114, 3);
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", true), 114u);
  EXPECT_EQ(env.Sleeps(), (std::vector<uint64_t>{2000, 2000, 2000, 2000}));
  EXPECT_FALSE(TheRunningCore().running);
}

TEST_F(CoreRunnerTest, ARealCoreRunIsFollowedThroughItsLog) {
  writeScriptCore("QwkCore_a0.exe", "Starting\\nFinished step 1 of 4\\n", 100);
  writeUnitInfoRecord(1, 4);
  WriteFileText("work/logfile_03.txt", "left over from an earlier run\n");
  {
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = kSlotActive;
  }
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", false), 100u);
  const std::string text = logText();
  EXPECT_NE(text.find("Working on Unit 03 ["), std::string::npos);
  EXPECT_NE(text.find("Finished step 1 of 4\n"), std::string::npos);
  EXPECT_EQ(text.find("left over"), std::string::npos);
  EXPECT_NE(ReadFileText("unitinfo.txt").find("p1234_test_unit"), std::string::npos);
  EXPECT_FALSE(TheRunningCore().running);
}

TEST_F(CoreRunnerTest, OnlyProgressLinesRefreshTheUnitInformation) {
  writeScriptCore("QwkCore_a0.exe", "finished step 1 of 4\\nwriting local files\\n", 100);
  writeUnitInfoRecord(1, 4);
  {
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = kSlotActive;
  }
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", false), 100u);
  EXPECT_FALSE(std::filesystem::exists("unitinfo.txt"));
}

TEST_F(CoreRunnerTest, TheDeadlineInterruptsOnlyOnceItHasPassed) {
  FakeEnv env(v3TimeFromSeconds(1000));
  ScopedEnv use(&env);
  writeUnitInfoRecord(1, 4);
  {
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = kSlotActive;
    slot().hasDeadline = 1;
    slot().deadline = v3TimeFromSeconds(1000);
  }
  RunningCore& core = TheRunningCore();
  core.running = true;
  core.pid = 0x7FFFFFF0;  // no such process: the signal goes nowhere

  EXPECT_EQ(CheckUnitProgress(), 0);  // equal times are not past
  EXPECT_FALSE(core.deadlineInterrupt);

  env.AdvanceMs(1000);
  Settings().honourDeadlines = 0;
  EXPECT_EQ(CheckUnitProgress(), 0);  // ignored deadlines never interrupt
  EXPECT_FALSE(core.deadlineInterrupt);

  Settings().honourDeadlines = 1;
  EXPECT_EQ(CheckUnitProgress(), -1);
  EXPECT_TRUE(core.deadlineInterrupt);
  EXPECT_NE(logText().find("Unit 3's deadline (January 1 00:16) has passed.\n"), std::string::npos);
  core.running = false;
}

TEST_F(CoreRunnerTest, ProgressNeedsAnActiveOrReadySlotAndAWholeRecord) {
  {
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = kSlotDone;
  }
  writeUnitInfoRecord(1, 4);
  EXPECT_EQ(CheckUnitProgress(), -1);
  slot().status = kSlotReady;
  WriteFileText("work/wuinfo_03.dat", std::string(511, 'x'));
  EXPECT_EQ(CheckUnitProgress(), -1);
  EXPECT_FALSE(std::filesystem::exists("unitinfo.txt"));
}

TEST_F(CoreRunnerTest, DeleteUnitClearsTheSlotWithOrWithoutItsCore) {
  LogSetVerbosity(6);
  slot().status = kSlotDone;
  slot().reply.coreNumber = 0xa0;
  EXPECT_EQ(DeleteUnit(kSlot), -1);
  EXPECT_EQ(slot().status, kSlotEmpty);
  EXPECT_NE(logText().find("- Warning: Could not delete all work unit files (3): Core file absent\n"),
            std::string::npos);

  writeScriptCore("QwkCore_a0.exe", "cleaning\\n", 101);
  slot().status = kSlotDone;
  slot().reply.coreNumber = 0xa0;
  EXPECT_EQ(DeleteUnit(kSlot), 0);
  EXPECT_EQ(slot().status, kSlotEmpty);
  EXPECT_FALSE(std::filesystem::exists("work/logfile_03.txt"));
  LogSetVerbosity(kVerbosityDefault);
}

TEST_F(CoreRunnerTest, ACleanUpRunLeavesTheRunningCoreRecordAlone) {
  FakeEnv env;
  ScopedEnv use(&env);
  env.QueueProcess(101, 1);
  RunningCore& core = TheRunningCore();
  core.running = true;
  core.pid = 4242;
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "05", true), 101u);
  EXPECT_TRUE(core.running);
  EXPECT_EQ(core.pid, 4242u);
  core.running = false;
}

}  // namespace
