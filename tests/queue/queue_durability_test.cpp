// The queue file under concurrent use and under a process killed in the middle of saving.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "queue/work_queue.h"
#include "queue_test_support.h"

namespace {

using queue_test::QueueTest;
using qwktest::ReadBytes;

// Writes tag k into every field of the slot, one field at a time, so that a slot read or saved in
// the middle of a change shows mixed tags.
void fillSlot(QueueEntry* e, uint32_t k) {
  e->status = kSlotReady;
  e->received = v3Time{k, 0};
  e->reply.coreNumber = k;
  std::snprintf(e->reply.coreName, sizeof e->reply.coreName, "unit %u", k);
  e->reply.payloadSize = k;
  e->finished = v3Time{k, k};
  e->deadline = v3Time{k, 0};
}

// The core number is taken as the tag and the other fields are compared with it, so a slot caught
// between two fills fails on at least one of them. For tag 5 the name must read "unit 5" and both
// halves of finished must be 5.
bool slotConsistent(const QueueEntry& e) {
  const uint32_t k = e.reply.coreNumber;
  char name[32];
  std::snprintf(name, sizeof name, "unit %u", k);
  if (e.status == kSlotEmpty && k == 0) return true;  // not written yet
  return e.status == kSlotReady && e.received.hi == k && e.reply.payloadSize == k && e.finished.hi == k &&
         e.finished.lo == k && e.deadline.hi == k && QueueEntryCoreName(e) == name;
}

// Two writers change different slots of one shared queue and save it whole, while one thread
// reloads the file and another copies slots from memory.
TEST_F(QueueTest, ConcurrentChangesAndSavesAlwaysLeaveAWholeQueue) {
  LogSetVerbosity(1);  // the loads would log a line each
  auto owned = QueueCreate();
  ASSERT_NE(owned, nullptr);
  // The plain pointer is taken before ownership moves to the queue image. Moving a unique_ptr
  // doesn't move the object, so q stays valid for all the threads.
  WorkQueue* q = owned.get();
  QueueSetImage(std::move(owned));

  constexpr uint32_t kRounds = 200;
  std::atomic<bool> done{false};
  std::atomic<int> badSaves{0};
  auto writer = [&](uint32_t slot) {
    for (uint32_t k = 1; k <= kRounds; ++k) {
      // One lock covers the fill, the current index and the save. Each save writes both slots, so
      // without it one writer could save the other's slot half filled.
      QueueLock lock;
      fillSlot(&q->slots[slot], k);
      q->current = slot;
      if (QueueSave(q) != 0) ++badSaves;
    }
  };
  std::atomic<int> loads{0}, badLoads{0}, snapshots{0}, badSnapshots{0};
  auto reloader = [&] {
    while (!done.load()) {
      // No lock is taken here: the file itself has to be whole whenever it is opened.
      auto copy = QueueLoad();
      ++loads;
      // The writers set current to 2 or 7, so a larger index can't come from them.
      if (copy == nullptr || copy->version != kQueueVersion || copy->current > 7 ||
          !slotConsistent(copy->slots[2]) || !slotConsistent(copy->slots[7])) {
        ++badLoads;
      }
    }
  };
  auto snapshotter = [&] {
    while (!done.load()) {
      ++snapshots;
      if (!slotConsistent(QueueSnapshotSlot(q, 2)) || !slotConsistent(QueueSnapshotSlot(q, 7)))
        ++badSnapshots;
    }
  };
  std::thread readerThread(reloader);
  std::thread snapshotThread(snapshotter);
  std::thread a(writer, 2);
  std::thread b(writer, 7);
  a.join();
  b.join();
  // The flag goes up only after both writers are joined, so the readers run during all the saves.
  // Joining a reader before this line would wait forever.
  done = true;
  readerThread.join();
  snapshotThread.join();

  EXPECT_EQ(badSaves.load(), 0);
  EXPECT_EQ(badLoads.load(), 0) << "of " << loads.load() << " loads";
  EXPECT_EQ(badSnapshots.load(), 0) << "of " << snapshots.load() << " snapshots";
  EXPECT_GT(loads.load(), 0);
  auto last = QueueLoad();
  ASSERT_NE(last, nullptr);
  // Whichever writer saved last wrote the whole queue, so the other slot must be at its final
  // round too.
  EXPECT_EQ(last->slots[2].reply.coreNumber, kRounds);
  EXPECT_EQ(last->slots[7].reply.coreNumber, kRounds);
  std::printf("concurrent saves: %u, reloads: %d, snapshots: %d\n", 2 * kRounds, loads.load(),
              snapshots.load());
}

// Two queues that differ in every slot.
WorkQueue taggedQueue(uint32_t tag) {
  WorkQueue q{};
  q.version = kQueueVersion;
  q.current = tag % kQueueSlotCount;
  // Tag 1 fills the slots with 100 to 109 and tag 2 with 200 to 209, so no slot looks alike in
  // both.
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) fillSlot(&q.slots[i], tag * 100 + i);
  return q;
}

std::vector<uint8_t> encoded(const WorkQueue& q) {
  std::vector<uint8_t> raw(kWorkQueueSize);
  QueueEncode(q, raw.data());
  return raw;
}

TEST_F(QueueTest, KillDuringSaveLeavesTheOldOrTheNewQueue) {
  LogSetVerbosity(1);
  WorkQueue first = taggedQueue(1);
  WorkQueue second = taggedQueue(2);
  const std::vector<uint8_t> rawFirst = encoded(first), rawSecond = encoded(second);
  // A full file exists before the first child starts, so one of the two queues is there to be
  // found after any kill.
  ASSERT_EQ(0, QueueSave(&first));

  std::mt19937 random(12345);
  constexpr int kKills = 150;
  // How long the parent waits for the child's first save before giving up on it.
  constexpr int kStartTimeoutMs = 20000;
  int sawFirst = 0, sawSecond = 0;
  for (int round = 0; round < kKills; ++round) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child stays in this loop until it is killed and never returns into the test framework it
    // was forked with.
    if (child == 0) {
      close(ready[0]);
      for (uint64_t n = 0;; ++n) {
        QueueSave((n & 1) != 0 ? &first : &second);
        if (n == 0) {
          const char byte = 1;
          (void)!write(ready[1], &byte, 1);  // one whole save done: from now on kills land mid-save
        }
      }
    }
    // With the parent's write end closed, a child that dies early closes the pipe. poll then wakes
    // and read returns 0, without waiting for the timeout.
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    const int started = poll(&wait, 1, kStartTimeoutMs);
    char byte = 0;
    const bool childSaved = started == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // A delay of 0 to 2999 microseconds spreads the kills over different points of a save.
    if (childSaved) std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    // The kill comes before the check of childSaved, so a failed round doesn't leave a child
    // running.
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    // Once the child is reaped it can't write any more, so the file read next is final.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(childSaved) << "round " << round << ": the saving child never finished a save";

    const std::vector<uint8_t> now = ReadBytes(queueFile_);
    const bool isFirst = now == rawFirst, isSecond = now == rawSecond;
    ASSERT_TRUE(isFirst || isSecond) << "round " << round << ": " << now.size() << " bytes";
    sawFirst += isFirst;
    sawSecond += isSecond;
    auto loaded = QueueLoad();
    ASSERT_NE(loaded, nullptr) << "round " << round;
  }
  std::printf("kills: %d, old queue found %d times, new queue %d times\n", kKills, sawFirst, sawSecond);
}

}  // namespace
