#include "client/main_work_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/fake_env.h"
#include "base/fault_file_backend.h"
#include "base/file_backend.h"
#include "client/core_runner.h"
#include "client/running_core.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "queue/unit_deleter.h"
#include "queue/work_queue.h"
#include "support/test_files.h"

namespace {

using qwktest::CountOf;
using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

constexpr uint32_t kCoreNumber = 0xa0;
constexpr const char* kCoreFile = "QwkCore_a0.exe";

// What the fake operations saw and what they are to answer. One loop runs at a time.
struct Script {
  std::deque<CoreEnd> exitCodes;     // returned by runCore in turn; 102 (end) when none is left
  std::deque<int> downloadResults;   // returned by downloadCore in turn; -1 when none is left
  int downloadsToCreateCore = -1;    // the download with this number (from 1) puts the core file in place
  bool deadlineOnInterrupt = false;  // a 102 comes with the deadline-interrupt flag set
  uint32_t runs = 0;
  uint32_t downloads = 0;
  uint32_t fetches = 0;
  uint32_t unitsSent = 0;
  uint32_t sendAlls = 0;
  std::vector<uint32_t> deleted;
  std::vector<bool> pauseSettingAtRun;
  std::function<void(uint32_t run)> beforeRun;  // called with the run's number (from 1) before it ends
};
Script* script = nullptr;

void placeCore() { WriteFileText(kCoreFile, "core"); }

int fakeFetch(WorkQueue* queue, uint32_t slot, const char*) {
  ++script->fetches;
  queue->slots[slot].reply.coreNumber = kCoreNumber;
  return 0;
}

int fakeSendUnit(WorkQueue* queue, uint32_t index) {
  ++script->unitsSent;
  QueueLock hold;
  queue->slots[index].status = kSlotEmpty;
  return 0;
}

int fakeSendAll(WorkQueue*) {
  ++script->sendAlls;
  return 0;
}

int noAutosendThread(WorkQueue*) { return 0; }

int fakeDownload(uint32_t coreNumber, const char* coreFile, const char*, uint8_t) {
  EXPECT_EQ(coreNumber, kCoreNumber);
  EXPECT_STREQ(coreFile, kCoreFile);
  ++script->downloads;
  if (static_cast<int>(script->downloads) == script->downloadsToCreateCore) placeCore();
  if (script->downloadResults.empty()) return -1;
  const int result = script->downloadResults.front();
  script->downloadResults.pop_front();
  return result;
}

CoreEnd fakeRunCore(const char* coreFile, const char* workDir, const char*, bool cleanup) {
  EXPECT_STREQ(coreFile, kCoreFile);
  EXPECT_STREQ(workDir, "work/");
  EXPECT_FALSE(cleanup);
  ++script->runs;
  script->pauseSettingAtRun.push_back(Settings().pauseAfterUnit);
  if (script->beforeRun) script->beforeRun(script->runs);
  CoreEnd end(102);
  if (!script->exitCodes.empty()) {
    end = script->exitCodes.front();
    script->exitCodes.pop_front();
  }
  if (end.exitCode == 102 && end.signal == 0 && script->deadlineOnInterrupt && !script->exitCodes.empty()) {
    TheRunningCore().deadlineInterrupt = true;
  }
  return end;
}

int fakeDelete(uint32_t index) {
  script->deleted.push_back(index);
  return QueueClearSlot(QueueImage(), index);
}

class MainWorkLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = &script_;
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);  // the pause reads end of input
    ClientSettings& settings = Settings();
    settings.cpuUsage = 100;
    settings.useAssembly = 1;
    settings.honourDeadlines = 1;
    settings.pauseAfterUnit = false;
    TheRunningCore().restartRequested = false;
    TheRunningCore().deadlineInterrupt = false;
    QueueSetUnitDeleter(fakeDelete);
    std::filesystem::create_directory("work");  // where units arrive
    QueueSetImage(QueueCreate());
    LogOpen();
  }
  void TearDown() override {
    LogClose();
    QueueSetUnitDeleter(nullptr);
    script = nullptr;
  }

  WorkLoopEnd runNormal() {
    ClientRun run{kModeNormal, 0, 0};
    return RunWorkLoop(run, ops_);
  }
  // The log as the console shows it: the file ends its lines with CR LF.
  std::string log() const {
    std::string text = ReadFileText("QWKlog.txt");
    std::erase(text, '\r');
    return text;
  }
  size_t sleepsOf(uint64_t ms) const {
    const std::vector<uint64_t> sleeps = env_.Sleeps();
    return static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), ms));
  }

  TempDir dir_{TempDir::kEnter};
  FakeEnv env_{v3TimeFromSeconds(86400 * 365)};
  ScopedEnv useFakeEnv_{&env_};
  Script script_;
  WorkLoopOps ops_{fakeFetch, fakeSendUnit, fakeSendAll, noAutosendThread, fakeDownload, fakeRunCore};
};

TEST_F(MainWorkLoopTest, FinishedUnitsAreSentAndReplacedWithoutPause) {
  placeCore();
  script_.exitCodes = {100, 114};
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.runs, 3u);
  EXPECT_EQ(script_.unitsSent, 2u);
  EXPECT_EQ(script_.fetches, 3u);  // the first unit and one after each finished unit
  // 100 goes on at once, 114 pauses once; the final 102 ends the loop before its pause.
  EXPECT_EQ(sleepsOf(kPassPauseMs), 1u);
  EXPECT_NE(log().find("+ Shutdown requested by user. Exiting."), std::string::npos);
}

TEST_F(MainWorkLoopTest, ExitCodeNinetyEightRestartsAtOnceWithTheRestartFlag) {
  placeCore();
  script_.exitCodes = {98};
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.runs, 2u);
  EXPECT_TRUE(TheRunningCore().restartRequested);  // the real runner would hand it to the next start
  EXPECT_EQ(sleepsOf(kPassPauseMs), 0u);
  EXPECT_NE(log().find("+ Restarting core (settings changed) \n"), std::string::npos);
}

TEST_F(MainWorkLoopTest, WeightedFailuresStartADownloadAtThree) {
  struct Case {
    std::deque<CoreEnd> codes;
    uint32_t runsBeforeDownload;
  };
  // Two 99s do not download; the third does. 110 weighs three at once. An unknown code weighs one.
  const Case cases[] = {{{99, 99, 99}, 3}, {{110}, 1}, {{101, 115, 99}, 3}};
  for (const Case& c : cases) {
    script_ = Script{};
    QueueSetImage(QueueCreate());
    placeCore();
    script_.exitCodes = c.codes;
    script_.downloadResults = {0};
    EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
    EXPECT_EQ(script_.downloads, 1u);
    EXPECT_EQ(script_.runs, c.runsBeforeDownload + 1);
    EXPECT_TRUE(script_.deleted.empty());
  }
}

TEST_F(MainWorkLoopTest, ACoreStoppedFromOutsideRunsItsUnitAgainTwiceInARow) {
  struct Case {
    std::string what;
    std::deque<CoreEnd> ends;
    std::vector<uint32_t> deleted;  // the slots deleted (a returned unit's too), in order
    uint32_t resumed;               // ends that ran the unit again from its checkpoint
    uint32_t unknownCodes;          // ends handled by the unknown-code row
  };
  const CoreEnd kill(137, 9), terminate(143, 15), interrupt(130, 2), hangUp(129, 1);
  std::vector<Case> cases = {
      {"each outside signal once", {kill, terminate, CoreEnd(99), interrupt, hangUp}, {}, 4, 0},
      {"the third in a row gives the unit up", {kill, terminate, interrupt, kill}, {1}, 3, 1},
      {"a finished unit starts a new row", {kill, kill, CoreEnd(100), kill, kill}, {1}, 4, 0},
      {"an exit code of 137 is not a kill", {CoreEnd(137)}, {1}, 0, 1},
  };
  // A core's own faults and the limits it reached keep the unknown code's reaction.
  for (int32_t own : {11, 7, 4, 8, 6, 31, 25, 24}) {
    cases.push_back({"own signal " + std::to_string(own), {CoreEnd(128 + own, own)}, {1}, 0, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_ = Script{};
    QueueSetImage(QueueCreate());
    LogClose();
    std::remove("QWKlog.txt");
    LogOpen();
    placeCore();
    script_.exitCodes = c.ends;
    EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
    EXPECT_EQ(script_.deleted, c.deleted);
    EXPECT_EQ(script_.downloads, 0u) << "outside ends weigh nothing in the error count";
    const std::string text = log();
    EXPECT_EQ(CountOf(text, "from outside; running the unit again from its checkpoint\n"), c.resumed);
    EXPECT_EQ(CountOf(text, "Client-core communications error: ERROR 0x"), c.unknownCodes);
  }
}

TEST_F(MainWorkLoopTest, TheLogNamesTheSignalOfAnOutsideEnd) {
  placeCore();
  script_.exitCodes = {CoreEnd(137, 9), CoreEnd(143, 15), CoreEnd(130, 2)};
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  const std::string text = log();
  const char* const lines[] = {
      "] CoreStatus = 89 (137)\n",
      "] + Core ended by SIGKILL (signal 9) from outside; running the unit again from its checkpoint\n",
      "] + Core ended by SIGTERM (signal 15) from outside; running the unit again from its checkpoint\n",
      "] - Core ended by SIGINT (signal 2) from outside 3 times in a row\n",
      "] Client-core communications error: ERROR 0x82\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << text;
  }
}

TEST_F(MainWorkLoopTest, MissingCoreDownloadsAtOnce) {
  script_.downloadResults = {0};
  script_.downloadsToCreateCore = 1;
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.downloads, 1u);
  EXPECT_EQ(script_.runs, 1u);
  const std::string text = log();
  EXPECT_NE(text.find("Core not found.\n"), std::string::npos);
  EXPECT_NE(text.find("- Core is not present or corrupted.\n"), std::string::npos);
}

TEST_F(MainWorkLoopTest, TwentyOneFailedDownloadsGiveUpTheUnit) {
  script_.downloadsToCreateCore = 22;  // the core appears only with the first download for the next unit
  script_.downloadResults = std::deque<int>(21, -1);
  script_.downloadResults.push_back(0);
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.downloads, 22u);
  ASSERT_EQ(script_.deleted.size(), 1u);
  const std::string text = log();
  EXPECT_NE(text.find("- Giving up on downloading core, trying new work unit instead\n"), std::string::npos);
  EXPECT_NE(text.find("+ Core download error (#2), waiting before retry..."), std::string::npos);
  EXPECT_NE(text.find("+ Core download error (#21), waiting before retry..."), std::string::npos);
  EXPECT_EQ(text.find("(#22)"), std::string::npos);
  // Twenty waits between the 21 attempts, doubling from 5 s to the 48-minute cap, with jitter.
  const std::vector<uint64_t> waits = env_.Sleeps();
  ASSERT_GE(waits.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    const uint64_t base = std::min<uint64_t>(5000ull << std::min<size_t>(i, 20), 2880000);
    EXPECT_GE(waits[i], base) << "wait " << i;
    EXPECT_LT(waits[i], base + 15000) << "wait " << i;
  }
}

TEST_F(MainWorkLoopTest, TheSixthDownloadCycleWithoutAFinishedUnitSleepsADay) {
  // Every download "succeeds" without bringing a core, so each pass is a new cycle; the sixth
  // download finally brings it and the core then asks to end.
  script_.downloadResults = std::deque<int>(6, 0);
  script_.downloadsToCreateCore = 6;
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.downloads, 6u);
  EXPECT_EQ(sleepsOf(kFailureSleepMs), 1u);
  EXPECT_NE(log().find("consecutive Cores executed which failed to complete a work unit."),
            std::string::npos);
}

TEST_F(MainWorkLoopTest, UnitsTheCoreRejectsAreDeletedAndTheEleventhDeletionPurges) {
  placeCore();
  script_.exitCodes = std::deque<CoreEnd>(11, CoreEnd(111));
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  // Ten single deletions of the current unit, then all ten slots at once.
  ASSERT_EQ(script_.deleted.size(), 20u);
  const std::vector<uint32_t> purge(script_.deleted.begin() + 10, script_.deleted.end());
  EXPECT_EQ(purge, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(CountOf(log(), "Too many errors during run. Purging queue.\n"), 1u);
  EXPECT_EQ(script_.fetches, 12u);
}

TEST_F(MainWorkLoopTest, RejectCodesDeleteTheUnit) {
  for (uint32_t code : {111u, 112u, 113u, 116u, 117u, 0x55u}) {
    script_ = Script{};
    QueueSetImage(QueueCreate());
    placeCore();
    script_.exitCodes = {code};
    EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient) << code;
    EXPECT_EQ(script_.deleted.size(), 1u) << code;
    EXPECT_EQ(script_.downloads, 0u) << code;
  }
  EXPECT_NE(log().find("Client-core communications error: ERROR 0x55\n"), std::string::npos);
}

TEST_F(MainWorkLoopTest, ACoreThatCannotWriteIntoAFullWorkDirectoryKeepsItsUnit) {
  FaultFileBackend disk;
  ScopedFileBackend useDisk(&disk);
  placeCore();
  // The work directory fills up while the first unit is computed and has room again for the third run.
  size_t deletedBeforeThirdRun = 99;
  script_.beforeRun = [&](uint32_t run) {
    if (run == 1) disk.Fail(FaultFileBackend::Op::kOpenFresh, SysResult::kNoSpace, ".space-probe");
    if (run == 3) {
      disk.ClearFaults();
      deletedBeforeThirdRun = script_.deleted.size();
    }
  };
  // Should the loop wait for room without running the unit again, the disk frees up after a while.
  int sleeps = 0;
  env_.SetSleepHook([&](uint64_t) {
    if (++sleeps == 20) disk.ClearFaults();
  });
  script_.exitCodes = {117, 117, 100};
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  env_.SetSleepHook(nullptr);
  EXPECT_EQ(deletedBeforeThirdRun, 0u) << "a computed unit was deleted for lack of disk space";
  EXPECT_EQ(script_.runs, 4u);
  EXPECT_EQ(script_.unitsSent, 1u);
  EXPECT_EQ(script_.fetches, 2u);
  const std::string text = log();
  EXPECT_EQ(CountOf(text,
                    "- The work directory work/ cannot take a unit's files (disk full). Keeping the unit and "
                    "waiting before retry\n"),
            2u)
      << text;
  // The two waits follow the back-off: 5 s, then 10 s, each plus its jitter, besides the passes' pauses.
  std::vector<uint64_t> waits;
  for (uint64_t ms : env_.Sleeps()) {
    if (ms != kPassPauseMs) waits.push_back(ms);
  }
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GE(waits[0], 5000u);
  EXPECT_LT(waits[0], 20000u);
  EXPECT_GE(waits[1], 10000u);
  EXPECT_LT(waits[1], 25000u);
}

TEST_F(MainWorkLoopTest, InterruptAtThePassedDeadlineReplacesTheUnit) {
  placeCore();
  script_.exitCodes = {102, 102};
  script_.deadlineOnInterrupt = true;
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.runs, 2u);
  EXPECT_EQ(script_.deleted.size(), 1u);
  EXPECT_EQ(script_.fetches, 2u);
  EXPECT_FALSE(TheRunningCore().deadlineInterrupt);
}

TEST_F(MainWorkLoopTest, AUnitDeletedDuringThePauseIsReplacedNotRun) {
  placeCore();
  script_.exitCodes = {99};
  // The autosend thread's deadline pass deletes the current unit while the loop pauses.
  env_.SetSleepHook([](uint64_t ms) {
    if (ms != kPassPauseMs) return;
    QueueLock hold;
    WorkQueue* queue = QueueImage();
    queue->slots[queue->current] = QueueEntry{};
  });
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.fetches, 2u);
  EXPECT_EQ(script_.runs, 2u);
  EXPECT_EQ(log().find("QwkCore_0.exe"), std::string::npos);
}

TEST_F(MainWorkLoopTest, PauseWaitsAfterTheFirstFinishedUnitOnly) {
  placeCore();
  Settings().pauseAfterUnit = true;
  script_.exitCodes = {100, 100};
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.pauseSettingAtRun, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(CountOf(log(), "+ Paused after finishing unit\n"), 1u);
}

TEST_F(MainWorkLoopTest, AFullQueueThatCannotBeFreedStopsTheClient) {
  // Every slot is finished, and each was received later than the fake clock's present.
  WorkQueue* queue = QueueImage();
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    queue->slots[i].status = kSlotDone;
    queue->slots[i].received = v3TimeFromSeconds(86400 * 400);
  }
  EXPECT_EQ(runNormal(), WorkLoopEnd::kStopped);
  EXPECT_NE(log().find("Fatal: Work queue full\n"), std::string::npos);
  EXPECT_EQ(script_.runs, 0u);
}

TEST_F(MainWorkLoopTest, ALogPastItsRotationSizeIsRotatedWhenTheNextUnitStarts) {
  placeCore();
  const std::string filler(kLogMessageSize - 1, 'x');
  while (std::filesystem::file_size(kLogFileName) < kLogRotateSize) LogWrite(filler.c_str());
  EXPECT_EQ(runNormal(), WorkLoopEnd::kEndClient);

  EXPECT_NE(ReadFileText(kLogPrevFileName).find(filler), std::string::npos);
  const std::string text = log();
  EXPECT_EQ(text.rfind("\n\n--- Opening Log file [", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.find(filler), std::string::npos);
  EXPECT_NE(text.find("+ Processing work unit\n"), std::string::npos);
}

TEST_F(MainWorkLoopTest, SingleOperationModesDoOneThing) {
  WorkQueue* queue = QueueImage();
  queue->current = 12;  // out of range: reset to 0 with a warning
  LogSetVerbosity(6);
  EXPECT_EQ(RunWorkLoop(ClientRun{kModeQueueInfo, 0, 0}, ops_), WorkLoopEnd::kEndClient);
  EXPECT_NE(log().find("CURRENT QUEUE: \n"), std::string::npos);
  EXPECT_NE(log().find("- Bad Index stored in Work Queue. Has been reset to zero.\n"), std::string::npos);
  EXPECT_EQ(queue->current, 0u);
  LogSetVerbosity(kVerbosityDefault);

  EXPECT_EQ(RunWorkLoop(ClientRun{kModeDelete, 7, 0}, ops_), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.deleted, std::vector<uint32_t>{7});
  EXPECT_EQ(RunWorkLoop(ClientRun{kModeSend, 1, 0}, ops_), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.sendAlls, 1u);
  EXPECT_EQ(RunWorkLoop(ClientRun{kModeSend, 0, 4}, ops_), WorkLoopEnd::kEndClient);
  EXPECT_EQ(script_.unitsSent, 1u);
  EXPECT_EQ(script_.runs, 0u);
  EXPECT_EQ(script_.fetches, 0u);
}

}  // namespace
