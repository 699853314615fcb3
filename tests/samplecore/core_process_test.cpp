// The qwk-samplecore executable, started the way the client starts it, in a fresh work directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/env.h"
#include "base/platform/process_signal.h"
#include "base/signal.h"
#include "base/thread.h"
#include "samplecore/checkpoint.h"
#include "samplecore/lj_system.h"
#include "samplecore/sample_core.h"
#include "samplecore/test_units.h"
#include "samplecore/unit_format.h"
#include "support/test_files.h"

namespace samplecore {
namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteBytes;
using qwktest::WriteFileText;

using Clock = std::chrono::steady_clock;

// Upper bound for waiting on the core; reaching it fails the test, it measures nothing.
constexpr auto kPatience = std::chrono::seconds(120);
// AwaitExit and AwaitLogLine look again after this pause, so they notice a change roughly 20 ms
// late at worst on an idle machine.
constexpr auto kPoll = std::chrono::milliseconds(20);
// What the client reads for a process ended by abort().
constexpr uint32_t kAbortExit = kProcessSignalBase + 6;

// Gives each test its own work directory, puts units there, starts the real core on them and reads
// back the files it leaves. A test calls WriteUnit first and then Run, or, when it must act while
// the core is working, Start followed by AwaitLogLine and AwaitExit. The helpers that read
// results, unit info and checkpoint are tied to suffix 03 and to current.xyz.
class CoreProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    // The trailing slash has to stay, since Path and CommandLine append to this string directly.
    work_ = scratch_ / "work/";
    std::filesystem::create_directories(work_);
  }

  void TearDown() override {
    for (uint64_t pid : started_) {
      if (RealEnv().ProcessExitCode(pid) == kProcessStillActive) {
        v3ProcessSignal(pid, kSignalKill);
        AwaitExit(pid);
      }
    }
  }

  // The core must stand in the same directory as the test executable. Going through /proc/self/exe
  // finds it whatever the current directory is, but ties the test to Linux.
  static std::string CorePath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qwk-samplecore").string();
  }

  std::string Path(const std::string& name) const { return work_ + name; }

  // Returns the encoded bytes because the digest in checkpoints and results is taken over the
  // whole unit file, and callers need them to work out the expected value.
  std::vector<uint8_t> WriteUnit(const WorkUnit& unit, const std::string& suffix = "03") {
    std::vector<uint8_t> bytes = EncodeUnit(unit);
    WriteBytes(Path("wudata_" + suffix + ".dat"), bytes);
    return bytes;
  }

  // The client's command line: the core, -dir, -suffix, the options, then the lifeline and a line feed.
  std::string CommandLine(const std::string& options = "", uint64_t lifeline = v3GetPid(),
                          const std::string& suffix = "03") const {
    // The options string brings its own leading space, as in " -cpu 50". The default lifeline is
    // the test process itself, which stays alive while the core runs, so such a run is not cut
    // short.
    return CorePath() + " -dir " + work_ + " -suffix " + suffix + options + " -lifeline " +
           std::to_string(lifeline) + "\n";
  }

  // A failed start fails the test without ending it, and the returned pid may then be 0. A pid
  // other than 0 is remembered for TearDown.
  uint64_t Start(const std::string& commandLine) {
    uint64_t pid = 0;
    EXPECT_EQ(RealEnv().StartProcess(commandLine.c_str(), &pid), 0) << commandLine;
    if (pid != 0) started_.push_back(pid);
    return pid;
  }

  // Gives back kProcessStillActive when the time runs out, so the caller's comparison with an
  // expected code fails and the test does not hang. The code is read before the first pause, so a
  // process that has already ended costs no wait.
  static uint32_t AwaitExit(uint64_t pid) {
    auto deadline = Clock::now() + kPatience;
    uint32_t code = RealEnv().ProcessExitCode(pid);
    while (code == kProcessStillActive && Clock::now() < deadline) {
      std::this_thread::sleep_for(kPoll);
      code = RealEnv().ProcessExitCode(pid);
    }
    return code;
  }

  uint32_t Run(const std::string& commandLine) { return AwaitExit(Start(commandLine)); }

  std::string Log(const std::string& suffix = "03") const {
    return ReadFileText(Path("logfile_" + suffix + ".txt"));
  }

  // Matches at the very beginning of the text or right after a line feed, so the same words in the
  // middle of a line do not count. Calling rfind with position 0 tests the beginning alone.
  static bool HasLine(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
  }

  static int CountLines(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
  }

  // Waits until the core's log has a line beginning with start; false when it never came.
  bool AwaitLogLine(const std::string& start) const {
    auto deadline = Clock::now() + kPatience;
    while (!HasLine(Log(), start) && Clock::now() < deadline) std::this_thread::sleep_for(kPoll);
    // Reads the log once more, so a line that arrived during the last pause still counts.
    return HasLine(Log(), start);
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  // Decodes wuresults_03.dat and checks it against an uninterrupted run of the unit in this process.
  void ExpectResultsOf(const WorkUnit& unit, const std::vector<uint8_t>& unitBytes) const {
    std::string bytes = ReadFileText(Path("wuresults_03.dat"));
    Results results;
    ASSERT_EQ(DecodeResults(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &results), 0);
    EXPECT_EQ(results.name, unit.name);
    EXPECT_EQ(results.unitDigest, Fnv1a64(unitBytes.data(), unitBytes.size()));
    EXPECT_EQ(results.particles, unit.particles);
    EXPECT_EQ(results.stepsDone, TotalSteps(unit));
    // The reference takes the same number of steps from the same start, and its end state is
    // compared exactly, without a tolerance. Both programs must therefore do the same arithmetic
    // in the same order. After a restart this also shows that nothing was lost by going through
    // the checkpoint.
    LjSystem reference(unit.box, unit.cutoff, unit.positions, unit.velocities);
    for (uint32_t i = 0; i < TotalSteps(unit); ++i) reference.Step(unit.dt);
    EXPECT_EQ(results.positions, reference.Positions());
    EXPECT_EQ(results.velocities, reference.Velocities());
    EXPECT_EQ(results.finalPotential, reference.Potential());
    EXPECT_EQ(results.finalKinetic, reference.Kinetic());
    // This value comes from a separate function and not from the reference system, so small
    // rounding differences are allowed.
    EXPECT_NEAR(results.initialPotential, LjPotentialEnergy(unit.positions, unit.box, unit.cutoff), 1e-9);
    double drift =
        results.finalPotential + results.finalKinetic - results.initialPotential - results.initialKinetic;
    // Small test boxes have a short cut-off, whose truncation makes the energy wander a little more.
    EXPECT_LT(std::fabs(drift) / unit.particles, 1e-2);
  }

  struct UnitInfo {
    std::string name;
    uint32_t total = 0;
    uint32_t done = 0;
  };
  // A record of the wrong size fails the test and yields an empty UnitInfo, so the fixed offsets
  // below are not read from a record that is too short.
  UnitInfo ReadUnitInfo() const {
    std::string record = ReadFileText(Path("wuinfo_03.dat"));
    UnitInfo info;
    EXPECT_EQ(record.size(), kUnitInfoSize);
    if (record.size() != kUnitInfoSize) return info;
    info.name = record.c_str() + kUnitInfoNameOffset;
    v3Load32LE(&info.total, record.data() + kUnitInfoTotalOffset);
    v3Load32LE(&info.done, record.data() + kUnitInfoDoneOffset);
    return info;
  }

  Checkpoint ReadCheckpoint() const {
    Checkpoint checkpoint;
    EXPECT_EQ(ParseCheckpoint(ReadFileText(Path("current.xyz")), &checkpoint), 0);
    return checkpoint;
  }

  TempDir scratch_;
  std::string work_;
  // Holds processes that have already ended as well, so TearDown asks for the state of each before
  // it kills anything.
  std::vector<uint64_t> started_;
};

TEST_F(CoreProcess, ComputesTheUnitWithProgressLinesRecordAndResults) {
  struct Case {
    const char* options;
    const char* logLine;
  } cases[] = {
      {"", "Work directory"},
      {" -cpu 50", "Work directory"},
      {" -priority 4 -noassembly -notermcheck -service -forceasm", "No assembly kernels"},
  };
  WorkUnit unit = LatticeUnit("lattice-108", 3, 600);
  // 600 steps with a report every 6 make 100 reports, so each one advances the percentage by
  // exactly 1.
  unit.reportInterval = 6;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = WriteUnit(unit);
    std::filesystem::remove(Path("logfile_03.txt"));
    // The checkpoint of the previous case belongs to the same unit and stands at step 540. Left in
    // place, it would let the next core resume there and log just the last ten reports.
    std::filesystem::remove(Path("current.xyz"));
    EXPECT_EQ(Run(CommandLine(c.options)), 100u) << c.options;
    std::string log = Log();
    EXPECT_EQ(CountLines(log, "Finished "), 101) << log;  // a hundred reports and the end of the unit
    EXPECT_TRUE(HasLine(log, "Finished 6 of 600 steps (1%)")) << log;
    // A checkpoint at every tenth report.
    EXPECT_EQ(CountLines(log, "Writing local files (checkpoint at step "), 9) << log;
    EXPECT_TRUE(HasLine(log, "Writing local files (checkpoint at step 60)")) << log;
    EXPECT_TRUE(HasLine(log, "Finished 600 of 600 steps (100%)")) << log;
    EXPECT_TRUE(HasLine(log, "Writing local files (results)")) << log;
    EXPECT_TRUE(HasLine(log, c.logLine)) << log;
    UnitInfo info = ReadUnitInfo();
    EXPECT_EQ(info.name, "lattice-108");
    EXPECT_EQ(info.total, 600u);
    EXPECT_EQ(info.done, 600u);
    ExpectResultsOf(unit, bytes);
    Checkpoint checkpoint = ReadCheckpoint();
    // Checkpoints come every 60 steps and the end of the unit writes none, so the ninth, at step
    // 540, is the last.
    EXPECT_EQ(checkpoint.step, 540u);
    EXPECT_EQ(checkpoint.unitDigest, Fnv1a64(bytes.data(), bytes.size()));
  }
  // The log now comes from the last case, which passed no -cpu, so the share must be the default.
  EXPECT_NE(Log().find("processor share 100%"), std::string::npos);
}

TEST_F(CoreProcess, StaleTemporaryFilesOfEndedCoresAreRemovedOnStart) {
  // A process id that no process can have (beyond the system's largest), and the test's own.
  const std::string gone = std::to_string(0x7FFFFF3A);
  const std::string live = std::to_string(v3GetPid());
  const std::vector<std::string> stale = {"current.xyz." + gone + ".tmp",
                                          "wuresults_03.dat." + gone + ".tmp"};
  // Each file is kept for a different reason: its process is alive, its name is not one the core
  // uses, or it belongs to suffix 04.
  const std::vector<std::string> kept = {"current.xyz." + live + ".tmp", "notes." + gone + ".tmp",
                                         "wuresults_04.dat." + gone + ".tmp"};
  for (const std::string& name : stale) WriteFileText(Path(name), "half a checkpoint");
  for (const std::string& name : kept) WriteFileText(Path(name), "someone else's");
  WriteUnit(LatticeUnit("small", 1, 10));
  EXPECT_EQ(Run(CommandLine()), 100u);
  for (const std::string& name : stale) EXPECT_FALSE(Exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(name)) << name;
}

TEST_F(CoreProcess, CpuShareIsLogged) {
  WorkUnit unit = LatticeUnit("small", 1, 10);
  WriteUnit(unit);
  EXPECT_EQ(Run(CommandLine(" -cpu 30")), 100u);
  EXPECT_NE(Log().find("processor share 30%"), std::string::npos) << Log();
}

TEST_F(CoreProcess, CleanupDeletesTheUnitsFilesAndExits101) {
  WorkUnit unit = LatticeUnit("to-delete", 2, 100);
  WriteUnit(unit);
  // A second unit in the same directory shows that the clean-up goes by suffix.
  WriteUnit(LatticeUnit("neighbour", 1, 10), "04");
  ASSERT_EQ(Run(CommandLine()), 100u);
  for (const char* name :
       {"wudata_03.dat", "wuresults_03.dat", "wuinfo_03.dat", "logfile_03.txt", "current.xyz"}) {
    // Without this check, finding the files absent after the clean-up would prove nothing.
    ASSERT_TRUE(Exists(name)) << name;
  }
  EXPECT_EQ(Run(CommandLine(" -cleanup")), 101u);
  for (const char* name :
       {"wudata_03.dat", "wuresults_03.dat", "wuinfo_03.dat", "logfile_03.txt", "current.xyz"}) {
    EXPECT_FALSE(Exists(name)) << name;
  }
  EXPECT_TRUE(Exists("wudata_04.dat"));
  // Nothing left to delete is still a clean-up.
  EXPECT_EQ(Run(CommandLine(" -cleanup")), 101u);
}

TEST_F(CoreProcess, CleanupLeavesAnotherUnitsCheckpoint) {
  WriteUnit(LatticeUnit("other", 1, 100), "04");
  // The checkpoint's name carries no suffix, so units in one directory share it and the name alone
  // cannot tell whose it is. This run leaves the checkpoint of unit 04 for the clean-up of 03 to
  // find.
  ASSERT_EQ(Run(CommandLine("", v3GetPid(), "04")), 100u);
  ASSERT_TRUE(Exists("current.xyz"));
  WriteUnit(LatticeUnit("mine", 1, 10));
  EXPECT_EQ(Run(CommandLine(" -cleanup")), 101u);
  EXPECT_FALSE(Exists("wudata_03.dat"));
  EXPECT_TRUE(Exists("current.xyz"));
}

// Signal 2 (through "-SIGTERM") and 15 (through "-SIGINT") stop the run with a checkpoint and 102; the
// next start resumes from it and ends exactly where an uninterrupted run ends.
TEST_F(CoreProcess, StopSignalCheckpointsAndARestartResumes) {
  for (int32_t signal : {kSignalInterrupt, kSignalTerminate}) {
    WorkUnit unit = LatticeUnit("stoppable", 2, 400);
    unit.reportInterval = 10;
    // Without a lower bound on the run time, the 400 steps could be over before the signal is
    // sent. 2000 ms averages 5 ms a step.
    unit.runTimeMs = 2000;
    std::vector<uint8_t> bytes = WriteUnit(unit);
    std::filesystem::remove(Path("logfile_03.txt"));
    // Both passes use the same unit, so a checkpoint left by the first would be resumed by the
    // second.
    std::filesystem::remove(Path("current.xyz"));
    uint64_t core = Start(CommandLine());
    ASSERT_TRUE(AwaitLogLine("Finished 10 of 400 steps")) << Log();
    UnitInfo info = ReadUnitInfo();
    EXPECT_EQ(info.total, 400u);
    // The core goes on working while the test reads, so the record may be ahead of the log line
    // just seen and only a range can be checked.
    EXPECT_GE(info.done, 10u);
    EXPECT_LT(info.done, 400u);
    ASSERT_EQ(v3ProcessSignal(core, signal), 0);
    EXPECT_EQ(AwaitExit(core), 102u) << Log();
    EXPECT_TRUE(HasLine(Log(), "Stopped by signal " + std::to_string(signal))) << Log();
    Checkpoint checkpoint = ReadCheckpoint();
    EXPECT_GT(checkpoint.step, 0u);
    EXPECT_LT(checkpoint.step, 400u);
    EXPECT_EQ(checkpoint.unitDigest, Fnv1a64(bytes.data(), bytes.size()));
    // On a stop the progress record and the checkpoint must agree on the step.
    EXPECT_EQ(ReadUnitInfo().done, checkpoint.step);
    EXPECT_FALSE(Exists("wuresults_03.dat"));

    // The unit file has not changed, so its digest still matches the one in the checkpoint.
    EXPECT_EQ(Run(CommandLine()), 100u) << Log();
    EXPECT_TRUE(HasLine(Log(), "Resuming from the checkpoint at step " + std::to_string(checkpoint.step)))
        << Log();
    ExpectResultsOf(unit, bytes);
    // The next pass expects a stopped core to have left no results file, which these results would
    // spoil.
    std::filesystem::remove(Path("wuresults_03.dat"));
  }
}

TEST_F(CoreProcess, ExitsWhenItsLifelineProcessHasEnded) {
  // A sleeping process stands in for the client, so it can be killed without ending the test
  // itself.
  uint64_t client = Start("/bin/sleep 600");
  ASSERT_NE(client, 0u);
  WorkUnit unit = LatticeUnit("lifeline", 2, 400);
  unit.reportInterval = 1;
  // At least 80 seconds for the run (400 times 200 ms) leaves ample time to kill the client while
  // steps remain, so the early exit must come from the lost lifeline.
  unit.runTimeMs = 400 * 200;
  WriteUnit(unit);
  uint64_t core = Start(CommandLine("", client));
  ASSERT_TRUE(AwaitLogLine("Finished 2 of 400 steps")) << Log();
  // The stand-in client ends and is left unreaped: it must still count as gone.
  ASSERT_EQ(v3ProcessSignal(client, kSignalKill), 0);
  EXPECT_EQ(AwaitExit(core), 102u) << Log();
  EXPECT_TRUE(HasLine(Log(), "Client process " + std::to_string(client) + " has gone")) << Log();
  EXPECT_GT(ReadCheckpoint().step, 0u);
  // Collects the client at last. Death by signal 9 is read as the base plus 9, just as kAbortExit
  // is the base plus 6.
  EXPECT_EQ(AwaitExit(client), kProcessSignalBase + 9);
}

TEST_F(CoreProcess, EachScenarioEndsAsTheUnitAsks) {
  // Within this test the name hides the Results type that ExpectResultsOf decodes into. The values
  // say what the results file must be after the run: decodable, not asked for, or zero bytes long.
  enum Results { kValid, kNone, kEmpty };
  struct Case {
    Scenario scenario;
    int32_t exitCode;
    uint32_t runTimeMs;
    uint32_t expectedExit;
    Results results;
    const char* logLine;
  } cases[] = {
      {Scenario::kExitAtOnce, 98, 0, 98, kNone, "Exiting with code 98"},
      {Scenario::kExitAtOnce, 0, 0, 0, kNone, "Exiting with code 0"},
      {Scenario::kExitAtOnce, 110, 300, 110, kNone, "Exiting with code 110"},
      {Scenario::kNormal, 114, 0, 114, kValid, "Finished the unit"},
      {Scenario::kNormal, 100, 1500, 100, kValid, "Finished the unit"},
      {Scenario::kNoResults, 100, 0, 100, kNone, "Leaving no results file"},
      {Scenario::kEmptyResults, 100, 0, 100, kEmpty, "Writing local files (an empty results file"},
      {Scenario::kCrash, 100, 0, kAbortExit, kNone, "Crashing as the unit asks"},
  };
  for (const Case& c : cases) {
    std::string what = std::to_string(static_cast<uint32_t>(c.scenario)) + "/" + std::to_string(c.exitCode);
    WorkUnit unit = LatticeUnit("scenario", 2, 100);
    unit.scenario = static_cast<uint32_t>(c.scenario);
    unit.exitCode = c.exitCode;
    unit.runTimeMs = c.runTimeMs;
    std::vector<uint8_t> bytes = WriteUnit(unit);
    std::filesystem::remove(Path("logfile_03.txt"));
    std::filesystem::remove(Path("current.xyz"));
    // Planted before each run so that a core cannot pass by leaving old content: a finished unit
    // must replace it, kEmptyResults must empty it and kNoResults must remove it.
    WriteFileText(Path("wuresults_03.dat"), "stale results of an earlier run");
    // Taken before the start, so the time to launch the process counts too. Exiting at once also
    // honours a run time: the case with code 110 must take at least 300 ms.
    auto began = Clock::now();
    uint64_t core = Start(CommandLine());
    EXPECT_EQ(AwaitExit(core), c.expectedExit) << what << "\n" << Log();
    // A run time is a lower bound on how long the core takes.
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(c.runTimeMs)) << what;
    EXPECT_TRUE(HasLine(Log(), c.logLine)) << what << "\n" << Log();
    // The first case begins with no record in the directory, so this shows that even a core told
    // to exit at once writes one.
    EXPECT_EQ(ReadUnitInfo().name, "scenario") << what;
    if (c.results == kValid) ExpectResultsOf(unit, bytes);
    if (c.results == kEmpty) {
      EXPECT_EQ(ReadFileText(Path("wuresults_03.dat")), "") << what;
    }
    // Nothing is required of the planted file after an immediate exit or a crash, which leaves
    // kNoResults as the one scenario checked here.
    if (c.results == kNone && c.scenario != Scenario::kExitAtOnce && c.scenario != Scenario::kCrash) {
      EXPECT_FALSE(Exists("wuresults_03.dat")) << what;
    }
    if (c.scenario == Scenario::kCrash) {
      // A crashed core could not remove its semaphores; reaping it removed them.
      for (int32_t signal : {kSignalInterrupt, kSignalTerminate}) {
        char name[kSemaphoreNameSize];
        ASSERT_EQ(v3SignalSemaphoreName(name, sizeof name, core, signal), 0);
        // The name is built from the core's pid and the signal, and releasing it must fail once
        // the semaphore is gone. The unlink that follows clears away one that is still there, so
        // it does not outlive the test.
        EXPECT_EQ(PlatformSemaphoreReleaseByName(name), -1) << name;
        PlatformSemaphoreUnlink(name);
      }
    }
  }
}

TEST_F(CoreProcess, AHangingCoreIgnoresSignalTwoAndEndsWithItsLifeline) {
  uint64_t client = Start("/bin/sleep 600");
  ASSERT_NE(client, 0u);
  WorkUnit unit = LatticeUnit("hang", 2, 100);
  unit.scenario = static_cast<uint32_t>(Scenario::kHang);
  WriteUnit(unit);
  uint64_t core = Start(CommandLine("", client));
  // The signal must arrive once the core is already hanging, or the test would say nothing about
  // that state.
  ASSERT_TRUE(AwaitLogLine("Hanging as the unit asks")) << Log();
  ASSERT_EQ(v3ProcessSignal(core, kSignalInterrupt), 0);
  // The watcher takes the release at once; a core that honoured it would end within a few steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(RealEnv().ProcessExitCode(core), kProcessStillActive) << Log();
  EXPECT_FALSE(HasLine(Log(), "Stopped by signal"));
  ASSERT_EQ(v3ProcessSignal(client, kSignalKill), 0);
  EXPECT_EQ(AwaitExit(core), 102u) << Log();
  // Collects the killed client. Its exit code is not of interest here.
  AwaitExit(client);
}

TEST_F(CoreProcess, UnusableUnitFilesAndCommandLinesGiveTheirExitCodes) {
  std::vector<uint8_t> good = EncodeUnit(LatticeUnit("files", 1, 10));
  std::string goodText(good.begin(), good.end());
  std::string flipped = goodText;
  // One changed bit leaves the length as it was, so the core must report 112 for altered content
  // and not the 113 of a file that is one byte short.
  flipped[150] ^= 0x01;
  struct Case {
    const char* what;
    bool write;
    std::string content;
    uint32_t expected;
  } cases[] = {
      {"missing", false, "", 116},
      {"not a unit", true, "just some text, not a unit", 111},
      {"empty", true, "", 111},
      {"particle data changed", true, flipped, 112},
      {"truncated", true, goodText.substr(0, goodText.size() - 1), 113},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("wudata_03.dat"));
    if (c.write) WriteFileText(Path("wudata_03.dat"), c.content);
    EXPECT_EQ(Run(CommandLine()), c.expected) << c.what;
    EXPECT_FALSE(Exists("wuresults_03.dat")) << c.what;
  }
  // The missing file was the first of the five cases, so this also shows that the later runs did
  // not wipe the log.
  EXPECT_TRUE(HasLine(Log(), "Work unit file " + Path("wudata_03.dat") + " not found")) << Log();
  // This line has -dir but no -suffix, and the next one has both plus an unknown option. Each must
  // end in the same code.
  EXPECT_EQ(Run(CorePath() + " -dir " + work_ + "\n"), 115u);
  EXPECT_EQ(Run(CommandLine(" -bogus")), 115u);
}

}  // namespace
}  // namespace samplecore
