#include "queue/queue_ops.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/file_save.h"
#include "base/visible_text.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "queue/pending_saves.h"
#include "queue/retry_backoff.h"
#include "queue/unit_deleter.h"

namespace {

// Unit files live here, named with the slot as two digits.
constexpr const char* kWorkDirectory = "work/";
// Room for "work/wuresults_NN.dat" and then some.
constexpr size_t kUnitFileNameSize = 64;
// A fraction of the deadline folded into the performance average only once the unit's reply
// allowed at least this many seconds.
constexpr int32_t kMinDeadlineSeconds = 1;
// The performance fraction averages at most this many recent units.
constexpr uint32_t kMaxPerformanceSamples = 4;
// Room for one listing line: the fixed parts plus a core name of its whole field.
constexpr size_t kListingLineSize = 160 + kCoreNameSize;

const char* monthName(const v3ClockInfo& clock) { return clock.month < 12 ? kMonthNames[clock.month] : "?"; }

v3ClockInfo clockOf(v3Time t) {
  v3ClockInfo clock{};
  v3TimeToClock(&clock, t);
  return clock;
}

const char* statusName(uint32_t status, char* unknown, size_t size) {
  switch (status) {
    case kSlotEmpty:
      return "EMPTY";
    case kSlotReady:
      return "READY";
    case kSlotDone:
      return "DONE";
    case kSlotActive:
      return "ACTIVE";
    case kSlotFetching:
      return "FETCHING";
    default:
      std::snprintf(unknown, size, "UNKNOWN:%02u", status);
      return unknown;
  }
}

// One listing line for slot i, ending in a line feed.
std::string listingLine(const WorkQueue& q, uint32_t i) {
  const QueueEntry& e = q.slots[i];
  char unknown[24];
  char line[kListingLineSize];
  std::string out;
  std::snprintf(line, sizeof line, "%02d %c%-9s", static_cast<int>(i), q.current == i ? '*' : ' ',
                statusName(e.status, unknown, sizeof unknown));
  out = line;
  if (e.status == kSlotEmpty || e.status == kSlotFetching) return out + "\n";

  // The server named the core: shown, never obeyed.
  const std::string name = v3VisibleText(QueueEntryCoreName(e));
  const uint32_t a = e.reply.resultsAddress;
  std::snprintf(line, sizeof line, " \"%10.*s\" (%x) %u.%u.%u.%u:%u  ", static_cast<int>(name.size()),
                name.data(), e.reply.coreNumber, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                e.reply.resultsPort);
  out += line;
  const v3ClockInfo received = clockOf(e.received);
  std::snprintf(line, sizeof line, "%s %u %02u:%02u:%02u", monthName(received), received.day + 1,
                received.hour, received.minute, received.second);
  out += line;
  if (e.status == kSlotDone) {
    const v3ClockInfo finished = clockOf(e.finished);
    std::snprintf(line, sizeof line, "->%s %u %02u:%02u:%02u\n", monthName(finished), finished.day + 1,
                  finished.hour, finished.minute, finished.second);
  } else if ((e.status == kSlotReady || e.status == kSlotActive) && e.hasDeadline != 0) {
    const v3ClockInfo deadline = clockOf(e.deadline);
    std::snprintf(line, sizeof line, " | %s %u %02u:%02u\n", monthName(deadline), deadline.day + 1,
                  deadline.hour, deadline.minute);
  } else {
    std::snprintf(line, sizeof line, "\n");
  }
  return out + line;
}

// Writes one listing line with as many raw log writes as it takes: one write keeps at most
// kLogMessageSize bytes in the file, where a line feed takes two (CR LF), so a longer line (a long
// core name from the server) is written in pieces that each fit, and the file holds it whole.
void writeLineWhole(const std::string& line) {
  size_t start = 0;
  while (start < line.size()) {
    size_t end = start;
    size_t fileBytes = 0;
    while (end < line.size()) {
      const size_t need = line[end] == '\n' ? 2 : 1;
      if (fileBytes + need > kLogMessageSize) break;
      fileBytes += need;
      ++end;
    }
    LogWrite(line.substr(start, end - start).c_str());
    start = end;
  }
}

// Logs and, when asked to, deletes every slot with the given status whose deadline has passed.
// The overdue units of one status, logged; those to delete are returned (slot and received time).
std::vector<std::pair<uint32_t, v3Time>> findOverdue(const WorkQueue* q, uint32_t status,
                                                     bool deleteOverdue) {
  std::vector<std::pair<uint32_t, v3Time>> overdue;
  QueueLock lock;
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    const QueueEntry& e = q->slots[i];
    if (e.status != status || i == QueueRunningSlot()) continue;
    if (e.hasDeadline == 0 || DeadlinePassed(e.deadline) == 0) continue;
    const v3ClockInfo due = clockOf(e.deadline);
    LogLevel(3, "Unit %i's deadline (%s %u %02u:%02u) has passed.\n", static_cast<int>(i), monthName(due),
             due.day + 1, due.hour, due.minute);
    if (deleteOverdue) overdue.emplace_back(i, e.received);
  }
  return overdue;
}

// Deletes an overdue unit unless its slot changed hands meanwhile. The deletion runs the unit's
// core to remove its files, so it happens without the queue lock: the other threads must not wait
// for a core run.
void retire(const WorkQueue* q, uint32_t status, uint32_t index, v3Time received) {
  {
    QueueLock lock;
    const QueueEntry& e = q->slots[index];
    if (e.status != status || index == QueueRunningSlot() || !v3Int128Eq(e.received, received)) return;
  }
  QueueDeleteUnit(index);
}

// A copy of the shared queue for one fetch attempt, with the slot zeroed and FETCHING.
void prepareFetchCopy(const WorkQueue* q, uint32_t slot, WorkQueue* copy) {
  QueueLock lock;
  *copy = *q;
  std::memset(static_cast<void*>(&copy->slots[slot]), 0, sizeof copy->slots[slot]);
  copy->slots[slot].status = kSlotFetching;
}

// "work/" + kind + "_NN.dat".
std::string unitFileName(const char* kind, uint32_t slot) {
  char name[kUnitFileNameSize];
  std::snprintf(name, sizeof name, "%s%s_%02u.dat", kWorkDirectory, kind, slot);
  return name;
}

}  // namespace

std::string QueueDataFileName(uint32_t slot) { return unitFileName("wudata", slot); }
std::string QueueResultsFileName(uint32_t slot) { return unitFileName("wuresults", slot); }

int QueueFindNext(const WorkQueue* queue, uint32_t status, uint32_t* index) {
  if (queue == nullptr || index == nullptr) return -1;
  QueueLock lock;
  const uint32_t start = *index < kQueueSlotCount - 1 ? *index + 1 : 0;
  for (uint32_t step = 0; step < kQueueSlotCount; ++step) {
    const uint32_t slot = (start + step) % kQueueSlotCount;
    if (queue->slots[slot].status == status) {
      *index = slot;
      return 0;
    }
  }
  return -1;
}

int QueueFindOldest(const WorkQueue* queue, uint32_t* index) {
  if (queue == nullptr || index == nullptr) return -1;
  v3Time oldest{0, 0};
  v3TimeNow(&oldest);
  QueueLock lock;
  int found = -1;
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    const QueueEntry& e = queue->slots[i];
    if (e.status != kSlotEmpty && v3Int128SLt(e.received, oldest)) {
      oldest = e.received;
      found = static_cast<int>(i);
    }
  }
  if (found < 0) return -1;
  *index = static_cast<uint32_t>(found);
  return 0;
}

int QueueNextUnit(WorkQueue* queue, uint32_t* index, WorkFetcher fetch) {
  if (queue == nullptr || index == nullptr || fetch == nullptr) return -1;
  uint32_t slot = *index;
  {
    QueueLock lock;
    if (QueueFindNext(queue, kSlotReady, &slot) == 0) {
      queue->current = slot;
      QueueSave(queue);
      *index = slot;
      return 0;
    }
  }
  // A new unit while the queue file cannot be saved would exist only in memory.
  WaitUntilQueueSaved(queue);
  {
    QueueLock lock;
    if (QueueFindNext(queue, kSlotEmpty, &slot) != 0) {
      LogLevel(3, "- Work queue full. Deleting oldest item\n");
      if (QueueFindOldest(queue, &slot) != 0 || QueueClearSlot(queue, slot) != 0) {
        LogLevel(2, "- Fatal Error: Queue full, but delete failed\n");
        return -1;
      }
    }
    std::memset(static_cast<void*>(&queue->slots[slot]), 0, sizeof queue->slots[slot]);
    queue->slots[slot].status = kSlotFetching;
    // Results an earlier unit of the slot left behind would otherwise pass for the new unit's.
    v3FileDelete(QueueResultsFileName(slot).c_str());
  }

  const std::string dataFile = QueueDataFileName(slot);

  // The fetch fills a private copy, so that the other threads, which may save the shared image at
  // any time, never see or write a half-filled slot; the lock is not held while the fetch runs.
  auto copy = std::make_unique<WorkQueue>();
  RetryBackoffStart(kBackoffFirstMs, kBackoffMaximumMs, kBackoffJitterMs);
  for (int attempt = 1;;) {
    WaitUntilQueueSaved(queue);
    // Asking for a unit the work directory cannot store would only burn it.
    const int room = v3DirProbeSpace(kWorkDirectory, kLargestUnitBytes);
    if (room != 0) {
      LogLevel(3, "- The work directory %s cannot take a new unit (%s). Waiting before retry\n",
               kWorkDirectory, v3FileErrorText(room));
      RetryBackoffWait();
      continue;
    }
    prepareFetchCopy(queue, slot, copy.get());
    if (fetch(copy.get(), slot, dataFile.c_str()) == 0) break;
    LogLevel(3, "- Error: Getwork #%d failed, and no other work to do. Waiting before retry\n", attempt);
    ++attempt;
    RetryBackoffWait();
  }

  QueueStoreFetchedUnit(queue, slot, copy->slots[slot]);
  *index = slot;
  return 0;
}

int QueueStoreFetchedUnit(WorkQueue* queue, uint32_t slot, const QueueEntry& fetched) {
  if (queue == nullptr || slot >= kQueueSlotCount) return -1;
  QueueLock lock;
  queue->slots[slot] = fetched;
  queue->slots[slot].status = kSlotReady;
  queue->current = slot;
  return QueueSave(queue);
}

int QueueMarkUnitDone(WorkQueue* queue, uint32_t index) {
  if (queue == nullptr || index >= kQueueSlotCount) return -1;
  // The core wrote its results without flushing them: they reach the device before the queue names
  // the unit finished, or a power cut could leave a finished unit without results.
  const std::string resultsFile = QueueResultsFileName(index);
  const int flushed = v3FileFlush(resultsFile.c_str());
  if (flushed != 0 && flushed != kFileErrNotFound) {
    LogLevel(3, "- Could not flush %s to disk: %s\n", resultsFile.c_str(), v3FileErrorText(flushed));
  }
  QueueLock lock;
  QueueEntry& slot = queue->slots[index];
  slot.status = kSlotDone;
  v3TimeNow(&slot.finished);
  QueueUpdatePerformance(queue, index);
  return QueueSave(queue);
}

int DeadlinePassed(v3Time deadline) {
  v3Time now{0, 0};
  v3TimeNow(&now);
  return v3TimeIsPast(deadline, now);
}

int QueueCheckDeadlines(WorkQueue* queue) {
  if (queue == nullptr) return -1;
  for (uint32_t status : {kSlotDone, kSlotReady}) {
    const bool deleteOverdue = status == kSlotReady || Settings().honourDeadlines != 0;
    for (const auto& [index, received] : findOverdue(queue, status, deleteOverdue)) {
      retire(queue, status, index, received);
    }
  }
  return 0;
}

uint32_t QueueCountFinished(uint32_t address) {
  std::unique_ptr<WorkQueue> saved = QueueLoad();
  if (saved == nullptr) return 0;
  uint32_t count = 0;
  for (const QueueEntry& e : saved->slots) {
    if (e.status == kSlotDone && e.reply.resultsAddress == address) ++count;
  }
  return count;
}

void QueueUpdatePerformance(WorkQueue* queue, uint32_t index) {
  if (queue == nullptr || index >= kQueueSlotCount) return;
  QueueLock lock;
  const QueueEntry& e = queue->slots[index];
  const int32_t deadline = e.reply.deadlineSeconds;
  if (e.hasDeadline == 0 || deadline < kMinDeadlineSeconds) return;
  // Times from a damaged queue file may be anything: a difference that does not fit 64 bits, or a
  // unit that finished before it arrived, says nothing about this machine and is no sample.
  int64_t elapsed = 0;
  if (__builtin_sub_overflow(v3TimeSeconds(e.finished), v3TimeSeconds(e.received), &elapsed) || elapsed < 0) {
    return;
  }
  const double remaining = 1.0 - static_cast<double>(elapsed) / static_cast<double>(deadline);
  const uint32_t n = queue->performanceSamples;
  queue->performanceFraction = static_cast<float>(
      (n * static_cast<double>(queue->performanceFraction) + remaining) / (static_cast<double>(n) + 1.0));
  if (n < kMaxPerformanceSamples) queue->performanceSamples = n + 1;
  LogLevel(6, "Unit %i finished with %.0f percent of time to deadline remaining.\n", static_cast<int>(index),
           remaining * 100.0);
  LogLevel(4, "Updated performance fraction: %f\n", static_cast<double>(queue->performanceFraction));
}

int QueueDeleteAll(WorkQueue* queue) {
  if (queue == nullptr) return -1;
  int result = 0;
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    if (QueueDeleteUnit(i) != 0) result = -1;
  }
  return result;
}

int QueueFormatListing(const WorkQueue* queue, std::string* out) {
  if (queue == nullptr || out == nullptr) return -1;
  QueueLock lock;
  *out = "CURRENT QUEUE: \n";
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) *out += listingLine(*queue, i);
  return 0;
}

int QueuePrint(const WorkQueue* queue) {
  if (queue == nullptr) return -1;
  std::string listing;
  QueueFormatListing(queue, &listing);
  LogLevel(3, "Printing Queue Information\n");
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = listing.find('\n', start);
    const size_t stop = end == std::string::npos ? listing.size() : end + 1;
    writeLineWhole(listing.substr(start, stop - start));
    start = stop;
  }
  return 0;
}
