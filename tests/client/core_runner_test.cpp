/*
 * Checks how the client builds a core's command line, starts the core, polls it, follows its log
 * and ends it when its unit is overdue. Most tests use FakeEnv, whose scripted processes and clock
 * make sleeps and signals exact and instant; a few run a real shell script as the core. The queue
 * image, the settings and the running-core record are shared by the whole process, so the fixture
 * sets them up anew for each test. Deadline checks need the current slot, the running-core record
 * and the clock to be in place before polling starts.
 */
#include "client/core_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/byte_order.h"
#include "base/fake_env.h"
#include "base/fault_file_backend.h"
#include "base/file_backend.h"
#include "base/signal.h"
#include "base/thread.h"
#include "client/core_freezer.h"
#include "client/running_core.h"
#include "config/client_settings.h"
#include "config/confinement_settings.h"
#include "core/core_digest.h"
#include "log/log.h"
#include "queue/pending_saves.h"
#include "queue/work_queue.h"
#include "status/unit_info.h"
#include "support/test_files.h"

namespace {

using qwktest::CountOf;
using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

// Files and command lines carry this slot as two digits, hence "03" in the names below.
constexpr uint32_t kSlot = 3;

// Drops carriage returns, so that expected texts with a plain "\n" match whichever line ending the
// log was written with.
std::string logText() {
  std::string text = ReadFileText("QWKlog.txt");
  std::erase(text, '\r');
  return text;
}

// A stand-in core: a shell script that appends `logLines` to its log and exits with `exitCode`.
void writeScriptCore(const char* name, const std::string& logLines, int exitCode) {
  // The lines become the format string of the shell's printf, which turns a written \n into a line
  // break. They must therefore contain no single quote and no percent sign.
  WriteFileText(name, "#!/bin/sh\nprintf '" + logLines + "' >> work/logfile_03.txt\nexit " +
                          std::to_string(exitCode) + "\n");
  // Without the execute permission the script could not be started as a program.
  chmod(name, 0755);
}

void writeUnitInfoRecord(uint32_t done, uint32_t total) {
  uint8_t record[kWuInfoRecordSize] = {};
  // The name has 15 characters, and the zeroed record supplies the terminating null behind it.
  std::memcpy(record + kWuInfoNameOffset, "p1234_test_unit", 15);
  v3Store32LE(record + kWuInfoTotalOffset, total);
  v3Store32LE(record + kWuInfoDoneOffset, done);
  // The length is passed explicitly because the record contains zero bytes, at which a plain C
  // string would end.
  WriteFileText("work/wuinfo_03.dat", std::string(reinterpret_cast<char*>(record), sizeof record));
}

class CoreRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("work");
    ClientSettings& settings = Settings();
    // Starts from default settings and then picks values that add nothing to a core's command
    // line, so a test sees just the options it asks for.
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
    QueueSetRunningSlot(kNoRunningSlot);
    LogOpen();
  }
  void TearDown() override {
    LogClose();
    QueueSetRunningSlot(kNoRunningSlot);
    TheRunningCore().running = false;
  }

  QueueEntry& slot() { return QueueImage()->slots[kSlot]; }

  // Makes slot 3 the current unit, with the given status and deadline, as the work loop leaves it
  // while its core runs.
  void currentUnit(uint32_t status, v3Time deadline) {
    // The slot and the current index change together under the queue lock, which is released when
    // the function returns.
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = status;
    slot().hasDeadline = 1;
    slot().deadline = deadline;
    QueueSetRunningSlot(kSlot);
  }

  // Starts a scripted core in env as the client thread's run records it; its id.
  uint64_t startRunningCore(FakeEnv& env, const FakeEnv::Script& script) {
    // The script has to be queued first, since the start that follows takes its behaviour from it.
    // Clearing deadlineInterrupt marks a new run, which may be interrupted once more.
    env.QueueScript(script);
    uint64_t pid = 0;
    EXPECT_EQ(env.StartProcess("QwkCore_a0.exe -dir work/ -suffix 03", &pid), 0);
    RunningCore& core = TheRunningCore();
    core.deadlineInterrupt = false;
    core.pid = pid;
    core.running = true;
    return pid;
  }

  // As a member it is constructed before SetUp, which already uses relative paths, and destroyed
  // after TearDown has closed the log.
  TempDir dir_{TempDir::kEnter};
};

// The lifeline argument is the process id of the client itself, and the line ends in a newline.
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
  // A pending restart request is what adds -notermcheck.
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

// The name alone fills the line, so the cut falls inside it, and the arguments and the closing
// newline are lost.
TEST_F(CoreRunnerTest, CommandLineNeverPassesItsLimit) {
  const std::string longName(390, 'c');
  const std::string line = BuildCoreCommandLine(longName.c_str(), "work/", "03", false);
  EXPECT_EQ(line.size(), kCommandLineMax);
  EXPECT_EQ(line, longName.substr(0, kCommandLineMax));
}

// The core number appears as two lower-case hexadecimal digits: 0xa0 becomes "a0" and 0x1f becomes
// "1f".
TEST_F(CoreRunnerTest, PartnerEditionNamesItsCoresWithItsPrefix) {
  EXPECT_EQ(CoreFileName(0xa0), "QwkCore_a0.exe");
  Settings().clientSubtype = kSubtypePartner;
  EXPECT_EQ(CoreFileName(0x1f), "OrvaneQwkCore_1f.exe");
}

TEST_F(CoreRunnerTest, CoresStartConfinedUnlessConfinementIsOffAndAChangedCoreNeverStarts) {
  FakeEnv env;
  ScopedEnv use(&env);
  WriteFileText("QwkCore_a0.exe", "the verified core");
  // The digest is taken from the file as it is now; the rewrite further down makes the file differ
  // from it.
  ASSERT_EQ(CoreDigestRecord("QwkCore_a0.exe"), 0);
  env.QueueProcess(100);
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", true).exitCode, 100u);
  CoreConfinementSettings().mode = ConfineMode::kOff;
  env.QueueProcess(100);
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", true).exitCode, 100u);
  CoreConfinementSettings() = ConfinementSettings{};
  EXPECT_EQ(env.ConfinedStarts(), (std::vector<bool>{true, false}));

  WriteFileText("QwkCore_a0.exe", "the verified core, changed");
  // A process is waiting in the fake, so a start by mistake would return 100 and not
  // kExitCoreMissing.
  env.QueueProcess(100);
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", true).exitCode, kExitCoreMissing);
  EXPECT_EQ(env.CommandLines().size(), 2u) << "the changed core was not started";
  EXPECT_NE(logText().find("- QwkCore_a0.exe is not the core verified at its download; not running it"),
            std::string::npos);
}

// A failed start is noticed only after the first sleep, so exactly one poll interval passes.
TEST_F(CoreRunnerTest, ACoreThatCannotStartGivesNinetyNineAfterOnePoll) {
  FakeEnv env;
  ScopedEnv use(&env);
  env.QueueStartFailure();
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", true).exitCode, kExitStartFailed);
  EXPECT_EQ(env.TotalSleptMs(), kCorePollMs);
  EXPECT_EQ(logText().find("QwkCore_a0.exe"), std::string::npos);  // no message of its own
}

TEST_F(CoreRunnerTest, AQueueSaveOwedWhenTheCoreStartedIsRetriedWhileItRuns) {
  FakeEnv env;
  ScopedEnv use(&env);
  FaultFileBackend disk;
  ScopedFileBackend useDisk(&disk);
  disk.Fail(FaultFileBackend::Op::kWrite, SysResult::kNoSpace, "queue.dat", 1);
  // The save must fail before the core starts, so that a retry is owed. A queue.dat found after
  // the run can then only come from a retry made while polling.
  ASSERT_NE(QueueSave(QueueImage()), 0);
  // The core runs for a minute of polls; the first retry is due some 5 to 20 seconds in.
  const uint64_t pid = startRunningCore(env, FakeEnv::Script{114, 30});
  EXPECT_EQ(PollCore(pid).exitCode, 114u);
  EXPECT_FALSE(QueueSaveOwed()) << "the owed save waited for the end of the run";
  EXPECT_TRUE(disk.Current("queue.dat").has_value());
}

TEST_F(CoreRunnerTest, TheRunReportsTheSignalThatEndedTheCore) {
  struct Case {
    uint32_t exitCode;
    int32_t signal;
  };
  // By shell convention 137 is 128 + 9 and 139 is 128 + 11, but a core may also exit with 137 by
  // itself. The signal is therefore reported separately and is not worked out from the exit code.
  const Case cases[] = {{137, 9}, {137, 0}, {139, 11}, {100, 0}};
  for (const Case& c : cases) {
    FakeEnv env;
    ScopedEnv use(&env);
    env.QueueScript({c.exitCode, 1, false, 0, c.signal});
    const CoreEnd end = RunCore("QwkCore_a0.exe", "work/", "03", false);
    EXPECT_EQ(end.exitCode, c.exitCode);
    EXPECT_EQ(end.signal, c.signal);
  }
}

// The core reads as running for three polls and as ended at the fourth. Since a sleep comes before
// each poll, that makes four sleeps of 2000 ms.
TEST_F(CoreRunnerTest, PollsEveryTwoSecondsUntilTheCoreEnds) {
  FakeEnv env;
  ScopedEnv use(&env);
  env.QueueProcess(114, 3);
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", true).exitCode, 114u);
  EXPECT_EQ(env.Sleeps(), (std::vector<uint64_t>{2000, 2000, 2000, 2000}));
  EXPECT_FALSE(TheRunningCore().running);
}

TEST_F(CoreRunnerTest, ARealCoreRunIsFollowedThroughItsLog) {
  writeScriptCore("QwkCore_a0.exe", "Starting\\nFinished step 1 of 4\\n", 100);
  writeUnitInfoRecord(1, 4);
  // The script appends to this file, so the old line would still be there, and be copied to the
  // client's log, if the runner did not deal with it before following the new run.
  WriteFileText("work/logfile_03.txt", "left over from an earlier run\n");
  {
    // The lock is held just for this change and is released before RunCore starts.
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = kSlotActive;
  }
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", false).exitCode, 100u);
  const std::string text = logText();
  EXPECT_NE(text.find("Working on Unit 03 ["), std::string::npos);
  EXPECT_NE(text.find("Finished step 1 of 4\n"), std::string::npos);
  EXPECT_EQ(text.find("left over"), std::string::npos);
  EXPECT_NE(ReadFileText("unitinfo.txt").find("p1234_test_unit"), std::string::npos);
  EXPECT_FALSE(TheRunningCore().running);
}

// The record is valid and the slot active, so the absence of unitinfo.txt is due to the log lines
// alone. The match is case-sensitive: "Finished step" in the previous test refreshes the file,
// "finished step" does not.
TEST_F(CoreRunnerTest, OnlyProgressLinesRefreshTheUnitInformation) {
  writeScriptCore("QwkCore_a0.exe", "finished step 1 of 4\\nwriting local files\\n", 100);
  writeUnitInfoRecord(1, 4);
  {
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = kSlotActive;
  }
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "03", false).exitCode, 100u);
  EXPECT_FALSE(std::filesystem::exists("unitinfo.txt"));
}

// Calls CheckUnitProgress directly, with the running-core record filled in by hand, to test the
// comparison without any polling.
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
  // The deadline of 1000 seconds is 16 minutes and 40 seconds after the start of the clock's
  // epoch, hence 00:16.
  EXPECT_NE(logText().find("Unit 3's deadline (January 1 00:16) has passed.\n"), std::string::npos);
  core.running = false;
}

// A core that hangs: it reads as running for this many polls, far past every deadline below, and
// then ends as a finished unit.
constexpr uint32_t kHungPolls = 500;
// The deadline of the unit in the supervision tests, and the clock at the start of the run.
constexpr int64_t kDeadlineSeconds = 1010;
// Polls come every 2 seconds, so the clock reads 1002, 1004 and so on. At 1010 it equals the
// deadline, which is not yet past, and the interrupt goes out at 1012.
constexpr int64_t kRunStartSeconds = 1000;

TEST_F(CoreRunnerTest, ThePollInterruptsTheRunningCoreOfAnOverdueUnit) {
  struct Case {
    const char* what;
    uint32_t status;
    bool runningCoreRecord;  // the polled core is the client thread's own run
    int honourDeadlines;
    bool interrupted;
  };
  const Case cases[] = {
      {"active unit", kSlotActive, true, 1, true},
      {"the running unit reads READY after a save", kSlotReady, true, 1, true},
      {"deadlines ignored", kSlotActive, true, 0, false},
      {"a clean-up run is never supervised", kSlotActive, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv env(v3TimeFromSeconds(kRunStartSeconds));
    ScopedEnv use(&env);
    // A new log for each case, so that the counts of 1 below include no message from an earlier
    // case.
    LogClose();
    std::remove("QWKlog.txt");
    LogOpen();
    currentUnit(c.status, v3TimeFromSeconds(kDeadlineSeconds));
    Settings().honourDeadlines = c.honourDeadlines;
    // The core ends with 100 if left to run through its polls, and with 102 once it is
    // interrupted, so the exit code shows which of the two happened.
    const uint64_t pid = startRunningCore(env, {100, kHungPolls, false, 102});
    // Now the record names a different process from the one being polled, as it does during a
    // clean-up run.
    if (!c.runningCoreRecord) TheRunningCore().pid = pid + 1;

    const uint32_t exitCode = PollCore(pid).exitCode;
    // Copied out because the fake environment lives only as long as this case.
    const std::vector<FakeEnv::Signal> signals = env.Signals();
    if (!c.interrupted) {
      EXPECT_EQ(exitCode, 100u);
      EXPECT_TRUE(signals.empty());
      EXPECT_FALSE(TheRunningCore().deadlineInterrupt);
      continue;
    }
    EXPECT_EQ(exitCode, 102u);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].pid, pid);
    EXPECT_EQ(signals[0].signal, kSignalInterrupt);
    // At the first poll after the deadline.
    EXPECT_EQ(v3TimeSeconds(signals[0].at), kDeadlineSeconds + static_cast<int64_t>(kCorePollMs / 1000));
    EXPECT_TRUE(TheRunningCore().deadlineInterrupt);
    const std::string text = logText();
    EXPECT_EQ(CountOf(text, "Unit 3's deadline (January 1 00:16) has passed.\n"), 1u);
    EXPECT_EQ(CountOf(text, "Going to interrupt core and move on to next unit...\n"), 1u);
  }
}

TEST_F(CoreRunnerTest, ACoreThatIgnoresTheInterruptIsKilledAMinuteLater) {
  FakeEnv env(v3TimeFromSeconds(kRunStartSeconds));
  ScopedEnv use(&env);
  // The deadline is already one second past at the start, so the first poll sends the interrupt.
  currentUnit(kSlotActive, v3TimeFromSeconds(kRunStartSeconds - 1));
  const uint64_t pid = startRunningCore(env, {100, kHungPolls, false, 0});

  // Its end is handled as an interrupted run, with the deadline flag set and not as a kill.
  const CoreEnd end = PollCore(pid);
  // The kill comes from the client itself, so the run is reported as interrupted with signal 0;
  // otherwise it would look like a core killed from outside.
  EXPECT_EQ(end.exitCode, kExitInterrupted);
  EXPECT_EQ(end.signal, 0);
  EXPECT_TRUE(TheRunningCore().deadlineInterrupt);
  const std::vector<FakeEnv::Signal> signals = env.Signals();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].signal, kSignalInterrupt);
  EXPECT_EQ(signals[1].signal, kSignalKill);
  EXPECT_EQ(signals[1].pid, pid);
  EXPECT_EQ(v3TimeSeconds(signals[1].at) - v3TimeSeconds(signals[0].at),
            static_cast<int64_t>(kCoreStopGraceMs / 1000));
  EXPECT_NE(logText().find("- Core has not stopped 60 seconds after the interrupt; ending it.\n"),
            std::string::npos);
}

TEST_F(CoreRunnerTest, TheDeadlineIsAnnouncedAndSignalledOncePerRun) {
  FakeEnv env(v3TimeFromSeconds(kRunStartSeconds));
  ScopedEnv use(&env);
  writeUnitInfoRecord(1, 4);
  currentUnit(kSlotActive, v3TimeFromSeconds(kDeadlineSeconds));
  const uint64_t pid = startRunningCore(env, {102, 3, false, 0});
  // The clock jumps a day forward; progress lines keep coming while the core stops.
  env.AdvanceMs(86400000);
  // Each call reports the passed deadline with -1, but only the first writes the message and sends
  // the signal. PollCore then finds the interrupt already sent and does not repeat it.
  for (int line = 0; line < 3; ++line) EXPECT_EQ(CheckUnitProgress(), -1);
  EXPECT_EQ(PollCore(pid).exitCode, 102u);

  EXPECT_EQ(CountOf(logText(), "has passed.\n"), 1u);
  EXPECT_EQ(CountOf(logText(), "Going to interrupt core and move on to next unit...\n"), 1u);
  size_t interrupts = 0;
  for (const FakeEnv::Signal& sent : env.Signals()) interrupts += sent.signal == kSignalInterrupt ? 1 : 0;
  EXPECT_EQ(interrupts, 1u);

  // The next run may be interrupted again.
  startRunningCore(env, {102, 3, false, 0});
  // Starting a new run cleared deadlineInterrupt, so the same overdue unit is announced a second
  // time.
  EXPECT_EQ(CheckUnitProgress(), -1);
  EXPECT_EQ(CountOf(logText(), "has passed.\n"), 2u);
}

// What the freezing owner did, each with the number of signals the core had been sent by then.
std::vector<std::pair<std::string, size_t>> freezeCalls;
// The freeze calls are plain function pointers and cannot capture the test's environment, so they
// reach it through this pointer.
FakeEnv* freezeEnv = nullptr;
int recordStop(int64_t) {
  freezeCalls.emplace_back("stop", freezeEnv->Signals().size());
  return 0;
}
int recordContinue(int64_t) {
  freezeCalls.emplace_back("continue", freezeEnv->Signals().size());
  return 0;
}

TEST_F(CoreRunnerTest, AFrozenCoreIsThawedBeforeItsDeadlineInterruptAndItsKill) {
  FakeEnv env(v3TimeFromSeconds(kRunStartSeconds));
  ScopedEnv use(&env);
  freezeEnv = &env;
  freezeCalls.clear();
  SetCoreFreezeCalls(recordStop, recordContinue);
  writeUnitInfoRecord(1, 4);
  currentUnit(kSlotActive, v3TimeFromSeconds(kDeadlineSeconds));
  // A core that ignores the interrupt: it is killed after the grace period.
  const uint64_t pid = startRunningCore(env, {100, kHungPolls, false, 0});
  // The hold comes after the start, when there is a core to stop; no signal has been sent yet,
  // which gives {"stop", 0}.
  CoreFreezeHold(kFreezeManual, true);
  env.AdvanceMs(86400000);
  EXPECT_EQ(PollCore(pid).exitCode, kExitInterrupted);
  // Released while the recording functions and freezeEnv are still in place, as a continue call
  // would use both. The core has ended by now, so none is expected in the list below.
  CoreFreezeHold(kFreezeManual, false);
  SetCoreFreezeCalls(nullptr, nullptr);
  freezeEnv = nullptr;

  ASSERT_EQ(env.Signals().size(), 2u);
  EXPECT_EQ(env.Signals()[0].signal, kSignalInterrupt);
  EXPECT_EQ(env.Signals()[1].signal, kSignalKill);
  // Frozen once, continued before the interrupt and again before the kill, never frozen again.
  EXPECT_EQ(freezeCalls,
            (std::vector<std::pair<std::string, size_t>>{{"stop", 0}, {"continue", 0}, {"continue", 1}}));
}

TEST_F(CoreRunnerTest, ProgressNeedsAnActiveOrReadySlotAndAWholeRecord) {
  {
    QueueLock hold;
    QueueImage()->current = kSlot;
    slot().status = kSlotDone;
  }
  writeUnitInfoRecord(1, 4);
  // The record is good here, so the slot's status alone causes the -1. A passed deadline gives the
  // same value, so the caller cannot tell the reasons apart.
  EXPECT_EQ(CheckUnitProgress(), -1);
  slot().status = kSlotReady;
  // Now the slot is acceptable, but a file of 511 bytes is too short to be a whole record.
  WriteFileText("work/wuinfo_03.dat", std::string(511, 'x'));
  EXPECT_EQ(CheckUnitProgress(), -1);
  EXPECT_FALSE(std::filesystem::exists("unitinfo.txt"));
}

TEST_F(CoreRunnerTest, DeleteUnitClearsTheSlotWithOrWithoutItsCore) {
  LogSetVerbosity(6);
  slot().status = kSlotDone;
  slot().reply.coreNumber = 0xa0;
  // The result reports that the unit's files could not be cleaned up, yet the slot is emptied all
  // the same, so a missing core cannot keep a unit in the queue.
  EXPECT_EQ(DeleteUnit(kSlot), -1);
  EXPECT_EQ(slot().status, kSlotEmpty);
  EXPECT_NE(logText().find("- Warning: Could not delete all work unit files (3): Core file absent\n"),
            std::string::npos);

  writeScriptCore("QwkCore_a0.exe", "cleaning\\n", 101);
  // The first deletion emptied the slot, so it has to be filled again. The core number 0xa0 leads
  // to the script's file name, and this time the clean-up really runs.
  slot().status = kSlotDone;
  slot().reply.coreNumber = 0xa0;
  EXPECT_EQ(DeleteUnit(kSlot), 0);
  EXPECT_EQ(slot().status, kSlotEmpty);
  EXPECT_FALSE(std::filesystem::exists("work/logfile_03.txt"));
  LogSetVerbosity(kVerbosityDefault);
}

// A unit can be cleaned up while another unit's core is running. The record must keep naming that
// core, or the client would lose track of the process it has to supervise and stop.
TEST_F(CoreRunnerTest, ACleanUpRunLeavesTheRunningCoreRecordAlone) {
  FakeEnv env;
  ScopedEnv use(&env);
  env.QueueProcess(101, 1);
  RunningCore& core = TheRunningCore();
  core.running = true;
  core.pid = 4242;
  EXPECT_EQ(RunCore("QwkCore_a0.exe", "work/", "05", true).exitCode, 101u);
  EXPECT_TRUE(core.running);
  EXPECT_EQ(core.pid, 4242u);
  core.running = false;
}

}  // namespace
