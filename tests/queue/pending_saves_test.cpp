// No new unit while the queue cannot be saved or the work directory cannot take one; the owed save is
// retried on a timer of its own.

#include "queue/pending_saves.h"

#include <string>
#include <vector>

#include "base/fault_file_backend.h"
#include "base/file_backend.h"
#include "config/config_store.h"
#include "log/save_report.h"
#include "queue/queue_ops.h"
#include "queue/retry_backoff.h"
#include "queue_test_support.h"

namespace {

using Op = FaultFileBackend::Op;
using queue_test::QueueTest;

struct Seen {
  int fetches = 0;
  bool savedWhenFetched = true;
} gSeen;

int recordingFetch(WorkQueue* queue, uint32_t slot, const char*) {
  ++gSeen.fetches;
  gSeen.savedWhenFetched = gSeen.savedWhenFetched && !QueueSaveOwed();
  queue->slots[slot].reply.coreNumber = 0xA1;
  return 0;
}

class PendingSavesTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    LogSetVerbosity(kVerbosityDefault);
    queue_.version = kQueueVersion;
    gSeen = {};
  }
  void TearDown() override {
    backend_.ClearFaults();
    QueueSave(&queue_);              // leaves nothing owed for the next test
    RetryOwedSavesWhenDue(&queue_);  // and stops the retry timer
    QueueTest::TearDown();
  }
  // Makes the queue's saves fail with a full disk for the next `times` attempts, the first one now.
  void FailSaves(uint32_t times) {
    backend_.Fail(Op::kWrite, SysResult::kNoSpace, "queue.dat", times);
    ASSERT_EQ(QueueSave(&queue_), -1);
    ASSERT_TRUE(QueueSaveOwed());
  }

  WorkQueue queue_{};
  FaultFileBackend backend_;
  ScopedFileBackend scoped_{&backend_};
};

TEST_F(PendingSavesTest, NoUnitIsFetchedUntilTheQueueCanBeSavedAgain) {
  FailSaves(3);
  uint32_t index = 0;
  StartCapture();
  ASSERT_EQ(QueueNextUnit(&queue_, &index, recordingFetch), 0);
  const std::string log = StopCapture();
  EXPECT_EQ(gSeen.fetches, 1);
  EXPECT_TRUE(gSeen.savedWhenFetched) << "a unit was fetched while the queue could not be saved";
  const std::string path = queueFile_.string();
  EXPECT_EQ(qwktest::CountOf(log, "- No new work is fetched until " + path + " can be saved (disk full)\n"),
            1u)
      << log;
  EXPECT_EQ(qwktest::CountOf(log, "- Could not save " + path + ": disk full\n"), 2u) << log;
  EXPECT_EQ(qwktest::CountOf(log, "+ Saved " + path + " again\n"), 1u) << log;
  // The three retries wait as the back-off does: 5, 10, 20 seconds, each plus its jitter.
  const std::vector<uint64_t> sleeps = env_.Sleeps();
  ASSERT_EQ(sleeps.size(), 3u);
  for (size_t i = 0; i < sleeps.size(); ++i) {
    EXPECT_GE(sleeps[i], kBackoffFirstMs << i);
    EXPECT_LT(sleeps[i], (kBackoffFirstMs << i) + kBackoffJitterMs);
  }
}

TEST_F(PendingSavesTest, HeldUnitsGoOnWhileTheQueueCannotBeSaved) {
  queue_.slots[6].status = kSlotReady;
  FailSaves(0);
  uint32_t index = 0;
  ASSERT_EQ(QueueNextUnit(&queue_, &index, recordingFetch), 0);
  EXPECT_EQ(index, 6u);
  EXPECT_EQ(gSeen.fetches, 0);
  EXPECT_TRUE(env_.Sleeps().empty());
}

TEST_F(PendingSavesTest, TheRetryTimerLeavesTheSharedBackoffAlone) {
  ASSERT_EQ(RetryBackoffStart(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs), 0);
  RetryBackoffWait();  // the shared sequence's next wait is now 10 s
  FailSaves(4);
  WaitUntilQueueSaved(&queue_);
  EXPECT_FALSE(QueueSaveOwed());
  const size_t before = env_.Sleeps().size();
  EXPECT_EQ(RetryBackoffWait(), 2u);
  const uint64_t next = env_.Sleeps().at(before);
  EXPECT_GE(next, 10000u);
  EXPECT_LT(next, 25000u);
}

TEST_F(PendingSavesTest, AnOwedSaveIsRetriedOnlyWhenItsTimerIsDue) {
  FailSaves(0);
  RetryOwedSavesWhenDue(&queue_);  // starts the timer
  const uint64_t before = backend_.Operations();
  RetryOwedSavesWhenDue(&queue_);
  EXPECT_EQ(backend_.Operations(), before) << "retried before the timer was due";
  backend_.ClearFaults();
  env_.AdvanceMs(20000);
  StartCapture();
  RetryOwedSavesWhenDue(&queue_);
  const std::string log = StopCapture();
  EXPECT_FALSE(QueueSaveOwed());
  EXPECT_NE(log.find("+ Saved " + queueFile_.string() + " again\n"), std::string::npos) << log;
}

// The retry interval is measured on a clock that only moves forward: a wall clock stepped back two
// days (by an administrator or a time service) neither postpones the retry of the main loop nor
// stretches the wait before the next fetch.
TEST_F(PendingSavesTest, AClockSteppedBackDoesNotPostponeTheRetry) {
  constexpr int64_t kTwoDaysS = 2 * 24 * 3600;
  // Past the first retry's wait with any jitter.
  constexpr uint64_t kPastFirstWaitMs = kBackoffFirstMs + kBackoffJitterMs;
  const struct {
    const char* path;
    bool waitForTheFetch;  // WaitUntilQueueSaved, else RetryOwedSavesWhenDue
  } cases[] = {{"the main loop's retry", false}, {"the wait before a fetch", true}};
  for (const auto& c : cases) {
    backend_.ClearFaults();
    QueueSave(&queue_);              // nothing owed, and
    RetryOwedSavesWhenDue(&queue_);  // no timer, whatever the case before left
    FailSaves(0);
    RetryOwedSavesWhenDue(&queue_);  // starts the timer
    backend_.ClearFaults();
    env_.SetNow(v3TimeFromSeconds(v3TimeSeconds(env_.Now()) - kTwoDaysS));
    const size_t sleepsBefore = env_.Sleeps().size();
    if (c.waitForTheFetch) {
      WaitUntilQueueSaved(&queue_);
    } else {
      env_.AdvanceMs(kPastFirstWaitMs);
      RetryOwedSavesWhenDue(&queue_);
    }
    EXPECT_FALSE(QueueSaveOwed()) << c.path;
    const std::vector<uint64_t> sleeps = env_.Sleeps();
    for (size_t i = sleepsBefore; i < sleeps.size(); ++i) {
      EXPECT_LT(sleeps[i], kPastFirstWaitMs) << c.path << ": slept for the step of the clock";
    }
  }
}

TEST_F(PendingSavesTest, AnOwedClientConfigSaveIsRetriedToo) {
  v3ConfigSet(&ClientConfig(), "settings", "completed", "7");
  backend_.Fail(Op::kWrite, SysResult::kNoSpace, kClientConfigFileName);
  ASSERT_NE(v3ConfigSave(&ClientConfig(), kClientConfigFileName), 0);
  RetryOwedSavesWhenDue(&queue_);  // starts the timer
  backend_.ClearFaults();
  env_.AdvanceMs(20000);
  StartCapture();
  RetryOwedSavesWhenDue(&queue_);
  const std::string log = StopCapture();
  v3ConfigClear(&ClientConfig());
  EXPECT_EQ(SaveFailureCode(kClientConfigFileName), 0);
  EXPECT_NE(log.find(std::string("+ Saved ") + kClientConfigFileName + " again\n"), std::string::npos) << log;
  EXPECT_EQ(backend_.AfterPowerCut(kClientConfigFileName), "[settings]\ncompleted=7\n\n");
}

TEST_F(PendingSavesTest, NoUnitIsAskedForWhileTheWorkDirectoryCannotTakeOne) {
  const struct {
    SysResult condition;
    const char* reason;
  } cases[] = {{SysResult::kNoSpace, "disk full"},
               {SysResult::kReadOnlyFs, "read-only file system"},
               {SysResult::kAccessDenied, "permission denied"}};
  for (const auto& c : cases) {
    gSeen = {};
    queue_ = WorkQueue{};
    queue_.version = kQueueVersion;
    backend_.Fail(Op::kOpenFresh, c.condition, ".space-probe", 2);
    const size_t sleepsBefore = env_.Sleeps().size();
    uint32_t index = 0;
    StartCapture();
    ASSERT_EQ(QueueNextUnit(&queue_, &index, recordingFetch), 0);
    const std::string log = StopCapture();
    EXPECT_EQ(gSeen.fetches, 1) << c.reason;
    EXPECT_EQ(env_.Sleeps().size() - sleepsBefore, 2u) << c.reason;
    EXPECT_EQ(qwktest::CountOf(log, std::string("- The work directory work/ cannot take a new unit (") +
                                        c.reason + "). Waiting before retry\n"),
              2u)
        << log;
    EXPECT_EQ(log.find("Getwork #"), std::string::npos) << log;
    EXPECT_TRUE(backend_.Names() == std::vector<std::string>{queueFile_.string()})
        << "probe file left behind";
  }
}

}  // namespace
