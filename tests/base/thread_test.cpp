/*
 * Runs the thread, sleep, process id, lock and process exit calls and checks their visible
 * effects. Started threads answer through promises, whose futures make the test wait for them. The
 * exit tests end a forked child, so its hooks collect letters in exitTrace and write them to a
 * file that the parent reads afterwards; the child's changes to globals do not reach the parent.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/fake_env.h"
#include "base/mutex.h"
#include "base/v3_time.h"
#include "support/test_files.h"

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;

// Carries the input word to the thread and its answer back. It lives on the test's stack, so the
// test has to wait on the future before leaving.
struct Handoff {
  std::promise<std::string> done;
  std::string word;
};

void echoWord(void* raw) {
  Handoff* h = static_cast<Handoff*>(raw);
  h->done.set_value(h->word + "!");
}

TEST(ThreadStart, RunsTheFunctionWithItsArgument) {
  Handoff h;
  h.word = "client";
  uint64_t id = 0;
  ASSERT_EQ(v3ThreadStart(&id, echoWord, &h, 5242880), 0);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(h.done.get_future().get(), "client!");
}

// Uses far more stack than the 4 KiB that the watcher threads ask for; a thread really given only
// what was asked would overflow.
void useDeepStack(void* raw) {
  // The block is 64 times the 4096 bytes requested below. volatile keeps the compiler from
  // dropping the writes that touch the stack.
  volatile unsigned char block[256 * 1024];
  // Writes one nonzero byte in every 512, with values 1 to 250 repeating. The 512 writes add up to
  // 2 * 31375 + 78 = 62828, so a sum above zero shows that the loop ran.
  for (size_t i = 0; i < sizeof block; i += 512) block[i] = static_cast<unsigned char>(i / 512 % 250 + 1);
  unsigned sum = 0;
  for (size_t i = 0; i < sizeof block; i += 512) sum += block[i];
  static_cast<std::promise<unsigned>*>(raw)->set_value(sum);
}

TEST(ThreadStart, TinyStackRequestsAreRaised) {
  std::promise<unsigned> result;
  uint64_t id = 0;
  ASSERT_EQ(v3ThreadStart(&id, useDeepStack, &result, 4096), 0);
  EXPECT_GT(result.get_future().get(), 0u);
  std::promise<unsigned> again;
  ASSERT_EQ(v3ThreadStart(&id, useDeepStack, &again, 0), 0);
  EXPECT_GT(again.get_future().get(), 0u);
}

TEST(ThreadStart, MissingArgumentsFail) {
  // Starting from 5 makes it visible that a failed start clears the id.
  uint64_t id = 5;
  EXPECT_EQ(v3ThreadStart(&id, nullptr, nullptr, 8192), -1);
  EXPECT_EQ(id, 0u);
  Handoff h;
  EXPECT_EQ(v3ThreadStart(nullptr, echoWord, &h, 8192), -1);
}

TEST(Sleep, GoesThroughTheCurrentEnv) {
  FakeEnv fake(v3TimeFromSeconds(1000));
  ScopedEnv use(&fake);
  EXPECT_EQ(v3Sleep(21600000), 0);
  EXPECT_EQ(v3Sleep(1500), 0);
  EXPECT_EQ(fake.Sleeps(), (std::vector<uint64_t>{21600000, 1500}));
  v3Time now;
  ASSERT_EQ(v3TimeNow(&now), 0);
  // The fake clock moves by the time slept: 1000 s + 21600 s + 1.5 s is 22601.5 s, and the whole
  // seconds are 22601.
  EXPECT_EQ(v3TimeSeconds(now), 1000 + 21600 + 1);
}

TEST(GetPid, IsTheProcessId) { EXPECT_EQ(v3GetPid(), static_cast<uint64_t>(getpid())); }

// --- locks -------------------------------------------------------------------------------------

v3Mutex staticLock;  // zero-filled by being static

TEST(Mutex, ZeroFilledStaticWorksAndUnlockNeedsALockedLock) {
  v3Mutex fresh;
  std::memset(&fresh, 0, sizeof fresh);
  EXPECT_EQ(v3MutexUnlock(&fresh), -1) << "never set up";
  EXPECT_EQ(v3MutexLock(&fresh, kMutexWait), 0);
  EXPECT_EQ(fresh.marker, kMutexReady);
  // The calling thread already holds the lock, so this also shows that it is not recursive.
  EXPECT_EQ(v3MutexLock(&fresh, kMutexTry), -1) << "held: a try does not take it";
  EXPECT_EQ(v3MutexUnlock(&fresh), 0);
  EXPECT_EQ(v3MutexUnlock(&fresh), -1) << "releasing a free lock fails";
  EXPECT_EQ(v3MutexLock(&fresh, kMutexTry), 0);
  EXPECT_EQ(v3MutexUnlock(&fresh), 0);
  v3MutexDestroy(&fresh);
  // Clearing the marker brings the lock back to its zero-filled state, which the next lock call
  // sets up again.
  EXPECT_EQ(fresh.marker, 0u);
  EXPECT_EQ(v3MutexUnlock(&fresh), -1);
  EXPECT_EQ(v3MutexLock(&fresh, kMutexWait), 0) << "a destroyed lock sets itself up anew";
  EXPECT_EQ(v3MutexUnlock(&fresh), 0);
  v3MutexDestroy(&fresh);
  v3MutexDestroy(&fresh);  // twice is harmless

  EXPECT_EQ(v3MutexLock(&staticLock, kMutexWait), 0);
  EXPECT_EQ(v3MutexUnlock(&staticLock), 0);
}

TEST(Mutex, BadArgumentsFail) {
  v3Mutex lock{};
  EXPECT_EQ(v3MutexLock(nullptr, kMutexWait), -1);
  EXPECT_EQ(v3MutexUnlock(nullptr), -1);
  v3MutexDestroy(nullptr);
  EXPECT_EQ(v3MutexLock(&lock, 0), -1);
  EXPECT_EQ(v3MutexLock(&lock, 15), -1);
  // The fill gives a nonzero marker, so the lock cannot pass for one that still awaits its first
  // use.
  v3Mutex garbage;
  std::memset(&garbage, 0x5A, sizeof garbage);
  EXPECT_EQ(v3MutexLock(&garbage, kMutexWait), -1) << "a lock that was not zero-filled is refused";
}

TEST(Mutex, SerialisesThreadsRacingFromFirstUse) {
  static v3Mutex lock;  // first used by all threads at once
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  long counter = 0;  // plain on purpose: only the lock keeps the increments apart
  // Threads spin on this flag until all have been created, so that their first lock calls, and
  // with them the set-up of the lock, overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        v3MutexGuard hold(&lock);
        // Splitting the read from the write widens the gap in which another thread could
        // interfere. Without the lock, updates would be lost and the total would fall short of 8 *
        // 20000 = 160000.
        long seen = counter;
        counter = seen + 1;
      }
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  EXPECT_EQ(v3MutexUnlock(&lock), -1) << "every guard released the lock";
}

TEST(Mutex, AnotherThreadMayRelease) {
  v3Mutex lock{};
  ASSERT_EQ(v3MutexLock(&lock, kMutexWait), 0);
  // Starting from 1, a value unlock is not expected to return, means that a 0 can only come from
  // the thread. The join makes its write visible here.
  int released = 1;
  std::thread other([&] { released = v3MutexUnlock(&lock); });
  other.join();
  EXPECT_EQ(released, 0);
  EXPECT_EQ(v3MutexLock(&lock, kMutexTry), 0);
  v3MutexUnlock(&lock);
  v3MutexDestroy(&lock);
}

// --- leaving the process -----------------------------------------------------------------------

std::string exitTrace;  // what the hooks did, in order
std::string tracePath;

// Each call overwrites the file, so the last writer decides what the parent reads. The explicit
// close pushes the text out without relying on any flush at exit.
void writeTrace() {
  FILE* out = std::fopen(tracePath.c_str(), "w");
  if (out == nullptr) return;
  std::fputs(exitTrace.c_str(), out);
  std::fclose(out);
}
void hookA() { exitTrace += "A"; }
void hookB() { exitTrace += "B"; }
void hookWrite() { writeTrace(); }

// Its destructor would leave a mark in the trace file if static destructors ran at exit.
struct MarksOnDestruction {
  // If this ran after the hooks, it would replace "BA" in the file with "BAD".
  ~MarksOnDestruction() {
    exitTrace += "D";
    writeTrace();
  }
};

class ExitTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // The fast style forks without running the test program again, so the child keeps the
    // tracePath and directory made by this SetUp. The other style would go through SetUp anew in
    // the child.
    GTEST_FLAG_SET(death_test_style, "fast");
    tracePath = dir_ / "trace";
    exitTrace.clear();
  }
  TempDir dir_;
};

// Keeps a second thread alive during the exit, which must not wait for it.
void blockForever(void*) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

[[noreturn]] void exitWithHooksAndThreads(const std::string& outPath) {
  // Being constructed here registers the destructor for a normal exit, which is what v3Exit is
  // expected to skip.
  static MarksOnDestruction marker;
  (void)marker;
  if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) std::abort();
  uint64_t id;
  v3ThreadStart(&id, blockForever, nullptr, 8192);
  v3AtExit(hookWrite);  // registered first, runs last: sees what the others did
  v3AtExit(hookA);
  v3AtExit(hookB);
  // Output to a regular file is fully buffered, so this short text stays in memory until v3Exit
  // flushes it.
  std::printf("unflushed text");
  v3Exit(7);
}

TEST_F(ExitTest, RunsHooksLastFirstFlushesAndSkipsStaticDestructors) {
  std::string outPath = dir_ / "stdout";
  EXPECT_EXIT(exitWithHooksAndThreads(outPath), testing::ExitedWithCode(7), "");
  EXPECT_EQ(ReadFileText(tracePath), "BA") << "hooks last-registered first; no static destructor";
  EXPECT_EQ(ReadFileText(outPath), "unflushed text");
}

// Calls v3Exit while v3Exit is already running hooks. The inner status 9 is expected to win over
// the outer 4.
void exitInsideHook() { v3Exit(9); }

TEST_F(ExitTest, HookTableIsBoundedAndAHookMayExit) {
  auto body = [] {
    // Other parts of the library may have registered hooks of their own already.
    uint32_t accepted = 0;
    // Tries five more registrations than the table can hold and counts those taken. The count may
    // be below kExitHookMax when slots were already in use, so only its range is checked.
    for (uint32_t i = 0; i < kExitHookMax + 5; ++i) accepted += v3AtExit(hookA) == 0 ? 1 : 0;
    bool bounded = accepted > 0 && accepted <= kExitHookMax && v3AtExit(hookA) == -1;
    // The child reports through its status: 1 for a failed check, 3 for success.
    if (!bounded || v3AtExit(nullptr) != -1) v3Exit(1);
    v3Exit(3);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(3), "");
  auto reentrant = [] {
    v3AtExit(exitInsideHook);
    v3Exit(4);
  };
  EXPECT_EXIT(reentrant(), testing::ExitedWithCode(9), "");
}

// A process status keeps only the low eight bits, so -1 arrives as 255.
TEST_F(ExitTest, NegativeStatusEndsWith255) { EXPECT_EXIT(v3Exit(-1), testing::ExitedWithCode(255), ""); }

}  // namespace
