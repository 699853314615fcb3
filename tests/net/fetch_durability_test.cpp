// A unit fetched while the power may fail at any moment: a restart never finds the queue naming a
// unit whose data file is not there whole.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/fault_file_backend.h"
#include "base/file_backend.h"
#include "exchange_fixture.h"
#include "net/work_exchange.h"
#include "queue/queue_ops.h"
#include "queue/work_queue.h"
#include "support/power_cut.h"
#include "support/queue_after_power_cut.h"
#include "support/save_faults.h"

namespace {

using qwktest::ExchangeTest;

constexpr uint32_t kSlot = 2;
constexpr const char* kDataFile = "work/wudata_02.dat";

std::string Encoded(const WorkQueue& q) {
  std::string raw(kWorkQueueSize, '\0');
  QueueEncode(q, reinterpret_cast<uint8_t*>(raw.data()));
  return raw;
}

TEST_F(ExchangeTest, APowerCutNeverLeavesAReadyUnitWithoutItsData) {
  const WorkQueue empty = *queue_;
  int readyAfterCut = 0;
  const qwktest::PowerCutSweep sweep = qwktest::SweepPowerCutsOver(
      [&](FaultFileBackend& backend) { backend.PutDurable("queue.dat", Encoded(empty)); },
      [&] {
        // What the work loop does with a new unit: the fetch fills a copy, the queue stores it.
        WorkQueue copy = empty;
        copy.slots[kSlot].status = kSlotFetching;
        WorkQueue shared = empty;
        const int fetched = FetchWorkUnit(&copy, kSlot, kDataFile);
        return fetched != 0 ? fetched : QueueStoreFetchedUnit(&shared, kSlot, copy.slots[kSlot]);
      },
      [&](const FaultFileBackend& backend, int) -> std::string {
        const std::optional<WorkQueue> found = qwktest::QueueAfterPowerCut(backend, "queue.dat");
        if (!found) return "queue.dat is not there whole";
        if (found->slots[kSlot].status != kSlotReady) return "";
        ++readyAfterCut;
        const std::optional<std::string> data = backend.AfterPowerCut(kDataFile);
        const uint32_t expected = found->slots[kSlot].reply.payloadSize;
        if (expected > 0 && data && data->size() == expected) return "";
        return "the queue lists a READY unit of " + std::to_string(expected) + " bytes, its data file is " +
               qwktest::Describe(data);
      });
  EXPECT_TRUE(sweep.finished);
  EXPECT_GE(sweep.cutPoints, 10);
  EXPECT_GT(readyAfterCut, 0) << "no cut came after the queue was saved";
  for (const std::string& fault : sweep.faults) ADD_FAILURE() << fault;
}

TEST_F(ExchangeTest, AUnitThatCannotBeStoredIsLoggedWithTheReasonAtOnce) {
  for (const qwktest::SaveFault& c : qwktest::kSaveFaults) {
    SCOPED_TRACE(c.reason);
    FaultFileBackend backend;
    ScopedFileBackend scoped(&backend);
    backend.Fail(c.op, c.condition, "wudata");
    EXPECT_EQ(FetchWorkUnit(queue_.get(), 3, "work/wudata_03.dat"), -1);
    EXPECT_NE(Log().find(std::string("- Error: Could not store the work unit in work/wudata_03.dat: ") +
                         c.reason + "\r\n"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(backend.Names().empty()) << "a file of the failed unit was left: " << backend.Names()[0];
  }
}

}  // namespace
