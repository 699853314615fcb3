#include "net/result_return.h"

#include <atomic>

#include "base/file.h"
#include "base/thread.h"
#include "base/v3_time.h"
#include "log/log.h"
#include "net/exchange_failure.h"
#include "net/server_connection.h"
#include "net/work_exchange.h"
#include "queue/queue_ops.h"
#include "queue/work_queue.h"
#include "status/unit_info.h"

namespace {

// Set while an upload runs: the upload buffer is one for the process.
std::atomic_flag gSending = ATOMIC_FLAG_INIT;

constexpr uint64_t kMsPerHour = 3600000;

// Where the units' files lie.
constexpr const char* kUnitDirectory = "work/";

// The upload runs without the queue lock, so the other thread may have emptied the slot and fetched
// a new unit into it meanwhile; the outcome applies only to the unit that was sent.
bool StillHoldsUnit(const QueueEntry& slot, const QueueEntry& sent) {
  return slot.status == kSlotDone && v3Int128Eq(slot.received, sent.received) &&
         slot.reply.coreNumber == sent.reply.coreNumber;
}

// Empties the slot of a unit that will not be sent again, with its results file, so that a later
// unit in the slot can never send them as its own.
void ClearIfStillHeld(WorkQueue* queue, uint32_t index, const QueueEntry& sent) {
  QueueLock lock;
  if (!StillHoldsUnit(queue->slots[index], sent)) return;
  QueueClearSlot(queue, index);
  v3FileDelete(QueueResultsFileName(index).c_str());
}

// Names a unit whose results the server did not accept: its slot, its name from the core's record
// (when the record is still there), the acknowledgement's code and what became of the unit.
void LogRefusal(uint32_t index, uint32_t ack, bool dropped) {
  uint8_t record[kWuInfoRecordSize];
  std::string name = "name unknown";
  if (WuInfoRead(kUnitDirectory, index, record) == 0) {
    const WuInfoFacts facts = WuInfoDecode(record);
    if (!facts.name.empty()) name = facts.name;
  }
  LogLevel(
      3, "- Unit %02u (%s): the server did not accept its results (acknowledgement code %u); %s\n", index,
      name.c_str(), ack,
      dropped ? "the unit was dropped from the queue" : "the unit is kept in the queue to be sent again");
}

}  // namespace

bool TryAcquireSendingFlag() { return !gSending.test_and_set(); }

void ReleaseSendingFlag() { gSending.clear(); }

int SendFinishedUnit(WorkQueue* queue, uint32_t index) {
  if (!TryAcquireSendingFlag()) {
    LogLevel(9, "- Already sending work\n");
    return -1;
  }
  if (queue == nullptr || index >= kQueueSlotCount) {
    LogLevel(6, "- Error: Bad queue index while trying to send finished unit\n");
    ReleaseSendingFlag();
    return -1;
  }
  QueueEntry entry = QueueSnapshotSlot(queue, index);
  if (entry.status != kSlotDone) {
    LogLevel(6, "- Warning: Asked to send unfinished unit to server\n");
    ReleaseSendingFlag();
    return -1;
  }
  const std::string resultsFile = QueueResultsFileName(index);
  uint32_t ack = 0;
  int rc = SendResults(&entry, resultsFile.c_str(), &ack);
  int outcome = -1;
  if (rc == 0) {
    QueueLock lock;
    // The results file goes with the unit, under the lock, so that no unit fetched into the slot
    // afterwards can lose a results file of its own.
    if (StillHoldsUnit(queue->slots[index], entry)) {
      queue->slots[index].status = kSlotEmpty;
      QueueSave(queue);
      v3FileDelete(resultsFile.c_str());
    }
    outcome = 0;
  } else if (rc == -2) {
    LogLevel(3, "- Error: Could not read unit %02u file. Removing from queue.\n", index);
    ClearIfStillHeld(queue, index, entry);
  } else if (rc == kResultsRefused) {
    ClearIfStillHeld(queue, index, entry);
    LogRefusal(index, ack, true);
  } else {
    if (ack != 0) LogRefusal(index, ack, false);
    v3ClockInfo clock{};
    v3TimeToClock(&clock, entry.finished);
    LogLevel(3, "- Error: Could not transmit unit %02u (completed %s %u). Keeping unit in queue.\n", index,
             kMonthNames[clock.month % 12], clock.day + 1);
    LogExchangeFailure("next try with the next sending of finished units, at the latest in " +
                       std::to_string(kAutosendPeriodMs / kMsPerHour) + " h");
  }
  ReleaseSendingFlag();
  return outcome;
}

int SendAllFinished(WorkQueue* queue) {
  LogLevel(6, "Trying to send all finished work units\n");
  uint32_t sent = 0;
  uint32_t failed = 0;
  for (uint32_t i = 0; queue != nullptr && i < kQueueSlotCount; ++i) {
    if (QueueSnapshotSlot(queue, i).status != kSlotDone) continue;
    if (SendFinishedUnit(queue, i) == 0) {
      ++sent;
    } else {
      ++failed;
    }
  }
  LogLevel(6, "+ Sent %u completed units to the server\n", sent);
  return failed > 0 ? -1 : 0;
}

void AutosendCycle(WorkQueue* queue) {
  QueueCheckDeadlines(queue);
  if (!AskBeforeConnectEnabled() || NetworkPermitted()) {
    LogLevel(6, "- Autosending finished units...\n");
    SendAllFinished(queue);
    LogLevel(6, "- Autosend completed\n");
  }
}

void AutosendThread(WorkQueue* queue) {
  for (;;) {
    AutosendCycle(queue);
    v3Sleep(kAutosendPeriodMs);
  }
}
