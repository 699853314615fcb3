// Saving the queue when the disk is full, read-only or refuses new files, and when the power fails.

#include <optional>
#include <string>
#include <vector>

#include "base/fault_file_backend.h"
#include "base/file_backend.h"
#include "log/save_report.h"
#include "queue/queue_ops.h"
#include "queue_test_support.h"
#include "support/power_cut.h"
#include "support/queue_after_power_cut.h"
#include "support/save_faults.h"

namespace {

using Op = FaultFileBackend::Op;
using queue_test::QueueTest;

// Gives the exact bytes a save of q should leave on disk, for comparing with what a backend holds.
// The string gets its full size first because QueueEncode writes straight into it.
std::string Encoded(const WorkQueue& q) {
  std::string raw(kWorkQueueSize, '\0');
  QueueEncode(q, reinterpret_cast<uint8_t*>(raw.data()));
  return raw;
}

// Saves in these tests go to backend_, which scoped_ installs while the fixture lives. scoped_
// must stay declared after backend_: members are destroyed in reverse order, so the scope ends
// before the backend it points to.
class QueueSaveFaultsTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    LogSetVerbosity(kVerbosityDefault);
    old_.version = kQueueVersion;
    old_.slots[3].status = kSlotDone;
    changed_ = old_;
    // The two queues differ in slots 3 and 5 and in the current index, so a file with just some of
    // these changes equals neither encoding.
    changed_.slots[3].status = kSlotEmpty;
    changed_.slots[5].status = kSlotReady;
    changed_.current = 5;
    backend_.PutDurable(queueFile_.string(), Encoded(old_));
  }

  WorkQueue old_{};
  WorkQueue changed_{};
  FaultFileBackend backend_;
  ScopedFileBackend scoped_{&backend_};
};

TEST_F(QueueSaveFaultsTest, PowerCutAtAnyPointLeavesTheOldOrTheNewQueue) {
  qwktest::PowerCutSweep sweep =
      qwktest::SweepPowerCuts(queueFile_.string(), Encoded(old_), Encoded(changed_), [&] {
        WorkQueue copy = changed_;
        return QueueSave(&copy);
      });
  EXPECT_TRUE(sweep.finished);
  EXPECT_GE(sweep.cutPoints, 8);
  for (const std::string& fault : sweep.faults) ADD_FAILURE() << fault;
}

// The results start volatile, so a cut after DONE is saved loses them unless QueueMarkUnitDone has
// made them durable first. The three lambdas prepare a backend, mark the unit and judge what the
// cut left; an empty string means no fault.
TEST_F(QueueTest, APowerCutNeverLeavesADoneUnitWithoutItsResults) {
  // The core has written its results (seen by the system, not yet on the device) and ended; the
  // client marks the unit DONE.
  constexpr uint32_t kSlot = 4;
  constexpr const char* kResults = "work/wuresults_04.dat";
  const std::string results(3000, 'r');
  WorkQueue ready{};
  ready.version = kQueueVersion;
  ready.slots[kSlot].status = kSlotReady;
  int doneAfterCut = 0;
  const qwktest::PowerCutSweep sweep = qwktest::SweepPowerCutsOver(
      [&](FaultFileBackend& backend) {
        backend.PutDurable(queueFile_.string(), Encoded(ready));
        backend.PutVolatile(kResults, results);
      },
      [&] {
        WorkQueue q = ready;
        return QueueMarkUnitDone(&q, kSlot);
      },
      [&](const FaultFileBackend& backend, int) -> std::string {
        const std::optional<WorkQueue> found = qwktest::QueueAfterPowerCut(backend, queueFile_.string());
        if (!found) return "queue.dat is not there whole";
        // A unit still READY makes no claim about its results, so losing them is acceptable here.
        if (found->slots[kSlot].status != kSlotDone) return "";
        ++doneAfterCut;
        const std::optional<std::string> kept = backend.AfterPowerCut(kResults);
        if (kept == results) return "";
        return "the queue lists the unit DONE, its results file is " + qwktest::Describe(kept);
      });
  EXPECT_TRUE(sweep.finished);
  EXPECT_GE(sweep.cutPoints, 8);
  // Without this check, a sweep in which no cut left the unit DONE would pass without once
  // comparing the results file.
  EXPECT_GT(doneAfterCut, 0) << "no cut came after the queue was saved";
  for (const std::string& fault : sweep.faults) ADD_FAILURE() << fault;
}

TEST_F(QueueSaveFaultsTest, EveryFailedSaveIsLoggedWithItsReasonAndTheRecoveryOnce) {
  const std::string failed = "- Could not save " + queueFile_.string() + ": ";
  const std::string again = "+ Saved " + queueFile_.string() + " again\n";
  for (const qwktest::SaveFault& c : qwktest::kSaveFaults) {
    const std::optional<std::string> before = backend_.Current(queueFile_.string());
    // Gives each round bytes that differ from the saved file: the first round moves the index from
    // 5 to 6, and the remainder wraps the last slot to 0.
    changed_.current = (changed_.current + 1) % kQueueSlotCount;
    backend_.Fail(c.op, c.condition);
    StartCapture();
    EXPECT_EQ(QueueSave(&changed_), -1);
    // Two failed attempts must give two log lines, while of the two good saves further down just
    // the first reports the recovery.
    EXPECT_EQ(QueueSave(&changed_), -1);
    std::string log = StopCapture();
    EXPECT_EQ(qwktest::CountOf(log, failed + c.reason + "\n"), 2u) << log;
    EXPECT_NE(SaveFailureCode(queueFile_.c_str()), 0);
    EXPECT_TRUE(backend_.Current(queueFile_.string()) == before) << "the old file changed";

    backend_.ClearFaults();
    StartCapture();
    EXPECT_EQ(QueueSave(&changed_), 0);
    EXPECT_EQ(QueueSave(&changed_), 0);
    log = StopCapture();
    EXPECT_EQ(qwktest::CountOf(log, again), 1u) << log;
    EXPECT_EQ(qwktest::CountOf(log, "Could not save"), 0u) << log;
    EXPECT_EQ(SaveFailureCode(queueFile_.c_str()), 0);
    EXPECT_TRUE(backend_.AfterPowerCut(queueFile_.string()) == Encoded(changed_)) << "not saved durably";
  }
}

}  // namespace
