#include "base/signal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/platform/process_signal.h"
#include "base/thread.h"

namespace {

using std::chrono::milliseconds;

// Upper bound for anything a test waits for from another process; reaching it is a failure, never
// a measurement.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPoll = milliseconds(20);
// The peers below end with this plus the signal they received.
constexpr int32_t kPeerExitBase = 40;
// What a peer ends with when nothing reached it in time.
constexpr int32_t kPeerGaveUp = 1;

// The test program itself, run again as a peer process: the argument picks one of the disabled
// SignalPeer tests below.
std::string PeerCommand(const char* peerTest) {
  return std::string(
             "/proc/self/exe --gtest_also_run_disabled_tests --gtest_brief=1 --gtest_filter=SignalPeer.") +
         peerTest;
}

// Polls until the process has ended; its exit code, or kProcessStillActive when it never did.
uint32_t AwaitExit(uint64_t pid) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  uint32_t code = RealEnv().ProcessExitCode(pid);
  while (code == kProcessStillActive && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
    code = RealEnv().ProcessExitCode(pid);
  }
  return code;
}

uint64_t Start(const std::string& commandLine) {
  uint64_t pid = 0;
  EXPECT_EQ(RealEnv().StartProcess(commandLine.c_str(), &pid), 0) << commandLine;
  return pid;
}

void PeerExit(int32_t signal) { v3Exit(kPeerExitBase + signal); }

// A peer waits for whatever its parent sends, then ends.
void PeerWait() {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kPoll);
  v3Exit(kPeerGaveUp);
}

// Peers: only run in a process started by the tests below.
TEST(SignalPeer, DISABLED_ServeInterrupt) {
  ASSERT_EQ(v3SignalInstall(kSignalInterrupt, PeerExit), 0);
  PeerWait();
}
TEST(SignalPeer, DISABLED_ServeTerminate) {
  ASSERT_EQ(v3SignalInstall(kSignalTerminate, PeerExit), 0);
  PeerWait();
}
TEST(SignalPeer, DISABLED_KillSelf) {
  v3ProcessSignal(v3GetPid(), kSignalKill);
  v3Exit(kPeerGaveUp);
}
TEST(SignalPeer, DISABLED_UnhandledTerminate) {
  ASSERT_EQ(v3SignalInstall(kSignalInterrupt, PeerExit), 0);
  v3ProcessSignal(v3GetPid(), kSignalTerminate);
  v3Exit(kPeerGaveUp);
}

TEST(SignalNames, CarryTheIdAsSixteenUpperCaseHexDigits) {
  struct Case {
    uint64_t pid;
    int32_t signal;
    const char* name;
  } cases[] = {
      {1234, kSignalInterrupt, "00000000000004D2-SIGTERM"},
      {1234, kSignalTerminate, "00000000000004D2-SIGINT"},
      {0xABCDEF, kSignalInterrupt, "0000000000ABCDEF-SIGTERM"},
      {0xFFFFFFFFFFFFFFFFULL, kSignalTerminate, "FFFFFFFFFFFFFFFF-SIGINT"},
  };
  for (const Case& c : cases) {
    char name[kSemaphoreNameSize] = {};
    ASSERT_EQ(v3SignalSemaphoreName(name, sizeof name, c.pid, c.signal), 0);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(SignalNames, RefuseOtherSignalsAndShortBuffers) {
  char name[kSemaphoreNameSize];
  EXPECT_EQ(v3SignalSemaphoreName(name, sizeof name, 1, 0), -1);
  EXPECT_EQ(v3SignalSemaphoreName(name, sizeof name, 1, 9), -1);
  EXPECT_EQ(v3SignalSemaphoreName(name, sizeof name, 1, kSignalKill), -1);
  EXPECT_EQ(v3SignalSemaphoreName(nullptr, sizeof name, 1, kSignalInterrupt), -1);
  // "-SIGTERM" names are 24 characters, "-SIGINT" ones 23; the terminator needs one more byte.
  EXPECT_EQ(v3SignalSemaphoreName(name, 24, 1, kSignalInterrupt), -1);
  EXPECT_EQ(v3SignalSemaphoreName(name, 25, 1, kSignalInterrupt), 0);
  EXPECT_EQ(v3SignalSemaphoreName(name, 23, 1, kSignalTerminate), -1);
  EXPECT_EQ(v3SignalSemaphoreName(name, 24, 1, kSignalTerminate), 0);
}

// What the handlers of this process have seen.
std::atomic<int32_t> lastSignal{0};
std::atomic<int> deliveries{0};
std::atomic<bool> onCallerThread{false};
std::thread::id callerThread;

void Record(int32_t signal) {
  onCallerThread.store(std::this_thread::get_id() == callerThread);
  lastSignal.store(signal);
  deliveries.fetch_add(1);
}

class OwnSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(v3SignalInstall(kSignalInterrupt, Record), 0);
    ASSERT_EQ(v3SignalInstall(kSignalTerminate, Record), 0);
    lastSignal.store(0);
    deliveries.store(0);
    callerThread = std::this_thread::get_id();
  }

  // Waits until count deliveries have happened; false when they did not come.
  static bool AwaitDeliveries(int count) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (deliveries.load() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPoll);
    }
    return deliveries.load() >= count;
  }
};

TEST_F(OwnSignals, InstallTakesOnlyInterruptAndTerminateWithAHandler) {
  EXPECT_EQ(v3SignalInstall(0, Record), -1);
  EXPECT_EQ(v3SignalInstall(9, Record), -1);
  EXPECT_EQ(v3SignalInstall(kSignalKill, Record), -1);
  EXPECT_EQ(v3SignalInstall(kSignalInterrupt, nullptr), -1);
  // A refused call leaves the installed handler in place.
  EXPECT_EQ(v3ProcessSignal(v3GetPid(), kSignalInterrupt), 0);
  EXPECT_EQ(lastSignal.load(), kSignalInterrupt);
}

TEST_F(OwnSignals, SignallingTheOwnProcessRunsTheHandlerOnTheCallingThread) {
  for (int32_t signal : {kSignalInterrupt, kSignalTerminate}) {
    onCallerThread.store(false);
    EXPECT_EQ(v3ProcessSignal(v3GetPid(), signal), 0);
    EXPECT_EQ(lastSignal.load(), signal);
    EXPECT_TRUE(onCallerThread.load());
  }
  EXPECT_EQ(deliveries.load(), 2);
}

TEST_F(OwnSignals, ReleasingAnOwnSemaphoreDeliversItsSignalOnTheWatcher) {
  // "-SIGTERM" delivers 2 and "-SIGINT" delivers 15.
  int expected = 0;
  for (int32_t signal : {kSignalInterrupt, kSignalTerminate}) {
    char name[kSemaphoreNameSize];
    ASSERT_EQ(v3SignalSemaphoreName(name, sizeof name, v3GetPid(), signal), 0);
    onCallerThread.store(true);
    ASSERT_EQ(PlatformSemaphoreReleaseByName(name), 0) << name;
    ASSERT_TRUE(AwaitDeliveries(++expected)) << name;
    EXPECT_EQ(lastSignal.load(), signal);
    EXPECT_FALSE(onCallerThread.load());
  }
}

TEST(ProcessSignal, RefusesUnknownSignalsAndIdsOutsideTheSystemsRange) {
  EXPECT_EQ(v3ProcessSignal(v3GetPid(), 9), -1);
  EXPECT_EQ(v3ProcessSignal(v3GetPid(), -1), -1);
  EXPECT_EQ(v3ProcessSignal(0, kSignalAlive), -1);
  EXPECT_EQ(v3ProcessSignal(0, kSignalKill), -1);
  // These would address process groups or every process if they reached the system as they are.
  EXPECT_EQ(v3ProcessSignal(0xFFFFFFFFULL, kSignalAlive), -1);
  EXPECT_EQ(v3ProcessSignal(0x100000000ULL + v3GetPid(), kSignalAlive), -1);
  EXPECT_EQ(v3ProcessSignal(0xFFFFFFFFFFFFFFFFULL, kSignalAlive), -1);
}

TEST(ProcessSignal, AliveWhileRunningAndNotOnceEndedEvenBeforeItIsReaped) {
  EXPECT_EQ(v3ProcessSignal(v3GetPid(), kSignalAlive), 0);
  uint64_t sleeper = Start("/bin/sleep 600");
  ASSERT_NE(sleeper, 0u);
  EXPECT_EQ(v3ProcessSignal(sleeper, kSignalAlive), 0);
  ASSERT_EQ(v3ProcessSignal(sleeper, kSignalKill), 0);
  EXPECT_EQ(AwaitExit(sleeper), kProcessSignalBase + 9);
  EXPECT_EQ(v3ProcessSignal(sleeper, kSignalAlive), -1);

  // An ended child that nobody has reaped yet is ended, and the test leaves it for its parent.
  uint64_t quick = Start("/bin/false");
  ASSERT_NE(quick, 0u);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (v3ProcessSignal(quick, kSignalAlive) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  EXPECT_EQ(v3ProcessSignal(quick, kSignalAlive), -1);
  EXPECT_EQ(RealEnv().ProcessExitCode(quick), 1u);
}

TEST(ProcessSignal, StopRequestsToAProcessWithoutSemaphoresFail) {
  uint64_t sleeper = Start("/bin/sleep 600");
  ASSERT_NE(sleeper, 0u);
  EXPECT_EQ(v3ProcessSignal(sleeper, kSignalInterrupt), -1);
  EXPECT_EQ(v3ProcessSignal(sleeper, kSignalTerminate), -1);
  EXPECT_EQ(RealEnv().ProcessExitCode(sleeper), kProcessStillActive);
  EXPECT_EQ(v3ProcessSignal(sleeper, kSignalKill), 0);
  EXPECT_EQ(AwaitExit(sleeper), kProcessSignalBase + 9);
}

// One process signals another knowing only its id, through each semaphore; the peer's handler ends
// it with 40 + the signal, and its exit removes its semaphores.
TEST(ProcessSignal, AnotherProcessIsSignalledByItsIdThroughEachSemaphore) {
  struct Case {
    const char* peer;
    int32_t signal;
  } cases[] = {{"DISABLED_ServeInterrupt", kSignalInterrupt}, {"DISABLED_ServeTerminate", kSignalTerminate}};
  for (const Case& c : cases) {
    uint64_t peer = Start(PeerCommand(c.peer));
    ASSERT_NE(peer, 0u);
    // Fails until the peer has made its semaphores; the first success is the one delivery.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    int sent = -1;
    while ((sent = v3ProcessSignal(peer, c.signal)) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPoll);
    }
    EXPECT_EQ(sent, 0) << c.peer;
    EXPECT_EQ(AwaitExit(peer), static_cast<uint32_t>(kPeerExitBase + c.signal)) << c.peer;
    char name[kSemaphoreNameSize];
    ASSERT_EQ(v3SignalSemaphoreName(name, sizeof name, peer, c.signal), 0);
    EXPECT_EQ(PlatformSemaphoreReleaseByName(name), -1) << name << " outlived its process";
    EXPECT_EQ(v3ProcessSignal(peer, c.signal), -1);
  }
}

// The names of both semaphores of process pid.
std::vector<std::string> PairOf(uint64_t pid) {
  std::vector<std::string> names;
  for (int32_t signal : {kSignalInterrupt, kSignalTerminate}) {
    char name[kSemaphoreNameSize];
    EXPECT_EQ(v3SignalSemaphoreName(name, sizeof name, pid, signal), 0);
    names.push_back(name);
  }
  return names;
}

bool Listed(const std::string& name) {
  std::vector<std::string> names;
  PlatformSemaphoreListOwn(&names);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A process killed by a signal cannot remove its semaphores; its parent does when it reaps it.
TEST(ProcessSignal, AChildEndedByASignalHasItsSemaphoresRemovedWhenReaped) {
  uint64_t peer = Start(PeerCommand("DISABLED_ServeInterrupt"));
  ASSERT_NE(peer, 0u);
  const std::vector<std::string> pair = PairOf(peer);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!(Listed(pair[0]) && Listed(pair[1])) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_TRUE(Listed(pair[0]) && Listed(pair[1]));
  ASSERT_EQ(RealEnv().SignalProcess(peer, kSignalKill), 0);
  EXPECT_EQ(AwaitExit(peer), kProcessKilledCode);
  for (const std::string& name : pair) EXPECT_FALSE(Listed(name)) << name << " outlived its process";
}

TEST(NamedSemaphore, StalePairsOfEndedProcessesGoAndOthersStay) {
  // No process can have an id beyond the system's largest; the sleeper runs throughout.
  const uint64_t gone = 0x7FFFFF3A;
  const uint64_t sleeper = Start("/bin/sleep 600");
  ASSERT_NE(sleeper, 0u);
  const std::string otherName = "qwk-signal-test-" + std::to_string(v3GetPid()) + "-other";
  std::vector<std::string> stale = PairOf(gone);
  std::vector<std::string> kept = PairOf(sleeper);
  kept.push_back(otherName);
  // A stale pair of another user stays too (only root can make one here).
  const bool asRoot = geteuid() == 0;
  const std::vector<std::string> foreign = PairOf(gone - 1);
  std::vector<std::string> all = stale;
  all.insert(all.end(), kept.begin(), kept.end());
  if (asRoot) all.insert(all.end(), foreign.begin(), foreign.end());
  for (const std::string& name : all) {
    PlatformSemaphore* made = PlatformSemaphoreCreate(name.c_str());
    ASSERT_NE(made, nullptr) << name;
    PlatformSemaphoreClose(made);
  }
  if (asRoot) {
    for (const std::string& name : foreign)
      ASSERT_EQ(chown(("/dev/shm/sem." + name).c_str(), 65534, 65534), 0);
  }

  EXPECT_GE(v3SignalRemoveStale(), stale.size());
  for (const std::string& name : stale) EXPECT_FALSE(Listed(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Listed(name)) << name;
  if (asRoot) {
    for (const std::string& name : foreign) {
      struct stat st;
      EXPECT_EQ(stat(("/dev/shm/sem." + name).c_str(), &st), 0) << name;
    }
  }
  for (const std::string& name : all) PlatformSemaphoreUnlink(name.c_str());
  ASSERT_EQ(v3ProcessSignal(sleeper, kSignalKill), 0);
  EXPECT_EQ(AwaitExit(sleeper), kProcessKilledCode);
}

TEST(ProcessSignal, OwnProcessEndsOnKillAndOnAnUnhandledSignal) {
  struct Case {
    const char* peer;
    uint32_t exitCode;
  } cases[] = {{"DISABLED_KillSelf", 255}, {"DISABLED_UnhandledTerminate", kProcessSignalBase + 15}};
  for (const Case& c : cases) {
    uint64_t peer = Start(PeerCommand(c.peer));
    ASSERT_NE(peer, 0u);
    EXPECT_EQ(AwaitExit(peer), c.exitCode) << c.peer;
  }
}

TEST(NamedSemaphore, AStaleSemaphoreOfTheSameNameIsReplaced) {
  std::string name = "qwk-signal-test-" + std::to_string(v3GetPid());
  PlatformSemaphore* stale = PlatformSemaphoreCreate(name.c_str());
  ASSERT_NE(stale, nullptr);
  PlatformSemaphore* fresh = PlatformSemaphoreCreate(name.c_str());
  ASSERT_NE(fresh, nullptr);
  // A release by name now reaches the new semaphore.
  EXPECT_EQ(PlatformSemaphoreReleaseByName(name.c_str()), 0);
  EXPECT_EQ(PlatformSemaphoreWait(fresh), 0);
  PlatformSemaphoreUnlink(name.c_str());
  PlatformSemaphoreClose(stale);
  PlatformSemaphoreClose(fresh);
  EXPECT_EQ(PlatformSemaphoreReleaseByName(name.c_str()), -1);
}

}  // namespace
