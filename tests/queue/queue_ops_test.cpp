/*
 * Runs the queue operations against queues built in memory and checks the slots, the log text and,
 * where it matters, the bytes of the saved file. Fake fetch and delete functions take the place of
 * the network and of unit removal; they record their calls in globals, which each test clears
 * before use. Times are set relative to a fake clock standing at kMarch5Noon, so ages and
 * deadlines come out the same in each run. Operations that work through the shared queue image
 * need the test to hand its queue over first.
 */
#include "queue/queue_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/client_settings.h"
#include "queue/retry_backoff.h"
#include "queue/unit_deleter.h"
#include "queue_test_support.h"

namespace {

using queue_test::kMarch5Noon;
using queue_test::QueueTest;
using queue_test::U32At;
using qwktest::ReadBytes;

v3Time at(int64_t seconds) { return v3TimeFromSeconds(seconds); }

// Statuses fill the slots from 0 upwards, and slots beyond the list stay zero, which is
// kSlotEmpty. The list must not be longer than the slot array, since the index isn't checked.
WorkQueue queueOf(std::initializer_list<uint32_t> statuses) {
  WorkQueue q{};
  q.version = kQueueVersion;
  uint32_t i = 0;
  for (uint32_t s : statuses) q.slots[i++].status = s;
  return q;
}

// ---- QueueFindNext ----

struct FindCase {
  const char* name;
  std::vector<uint32_t> readySlots;
  uint32_t from;
  int result;
  // When nothing is found this equals from, because a failed search must leave the caller's index
  // alone.
  uint32_t found;
};

// The search starts one past the given slot, wraps after 9 and tries the given slot last. With
// slots 0 and 9 ready and a start at 9, slot 0 is therefore found first. A start of 10 is accepted
// and begins at slot 0.
TEST(QueueFindNext, SearchesRoundRobinEndingWithTheGivenSlot) {
  const FindCase cases[] = {
      {"only the given slot", {4}, 4, 0, 4},
      {"after the given slot first", {2, 7}, 4, 0, 7},
      {"wraps to slot 0 after 9", {0, 9}, 9, 0, 0},
      {"wraps past the end", {2, 3}, 8, 0, 2},
      {"next slot", {5, 6}, 4, 0, 5},
      {"index 10 starts at 0", {3}, 10, 0, 3},
      {"none", {}, 4, -1, 4},
  };
  for (const FindCase& c : cases) {
    WorkQueue q{};
    for (uint32_t s : c.readySlots) q.slots[s].status = kSlotReady;
    uint32_t index = c.from;
    EXPECT_EQ(QueueFindNext(&q, kSlotReady, &index), c.result) << c.name;
    EXPECT_EQ(index, c.found) << c.name;
  }
  uint32_t index = 0;
  EXPECT_EQ(-1, QueueFindNext(nullptr, kSlotReady, &index));
}

TEST(QueueFindNext, TriesTheSlotsInRoundRobinOrder) {
  // Removing each found slot in turn reveals the whole visiting order from 4.
  WorkQueue q{};
  for (QueueEntry& e : q.slots) e.status = kSlotDone;
  std::vector<uint32_t> order;
  for (int k = 0; k < 10; ++k) {
    // The call overwrites index with the slot it found, so the start is set back to 4 for each
    // pass.
    uint32_t index = 4;
    ASSERT_EQ(0, QueueFindNext(&q, kSlotDone, &index));
    order.push_back(index);
    // An emptied slot no longer matches, which lets the next pass reveal the one behind it.
    q.slots[index].status = kSlotEmpty;
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{5, 6, 7, 8, 9, 0, 1, 2, 3, 4}));
}

// ---- QueueFindOldest ----

TEST_F(QueueTest, OldestSlotPrefersTheLowerSlotOnEqualTimes) {
  // Slots 3 and 5 are both 700 seconds old and tie for the oldest, so a later slot must be
  // strictly older to replace an earlier one. Slot 1 would win by age but is empty.
  WorkQueue q = queueOf({kSlotDone, kSlotEmpty, kSlotReady, kSlotDone, kSlotReady, kSlotDone, kSlotDone});
  q.slots[0].received = at(kMarch5Noon - 10);
  q.slots[1].received = at(kMarch5Noon - 9999);  // EMPTY: never a candidate
  q.slots[2].received = at(kMarch5Noon - 500);
  q.slots[3].received = at(kMarch5Noon - 700);
  q.slots[4].received = at(kMarch5Noon - 600);
  q.slots[5].received = at(kMarch5Noon - 700);
  q.slots[6].received = at(kMarch5Noon + 100);  // later than now
  // 99 is no slot at all, so the answer can't depend on the value passed in.
  uint32_t index = 99;
  ASSERT_EQ(0, QueueFindOldest(&q, &index));
  EXPECT_EQ(index, 3u);
}

TEST_F(QueueTest, FetchingSlotWithZeroTimeIsTheOldest) {
  // Slot 2 never gets a received time and keeps zero, which lies before any real one. A fetch that
  // didn't finish is thus the first to give up its slot.
  WorkQueue q = queueOf({kSlotDone, kSlotDone, kSlotFetching});
  q.slots[0].received = at(kMarch5Noon - 10);
  q.slots[1].received = at(kMarch5Noon - 20);
  uint32_t index = 0;
  ASSERT_EQ(0, QueueFindOldest(&q, &index));
  EXPECT_EQ(index, 2u);
}

TEST_F(QueueTest, NoSlotOlderThanNowFindsNothing) {
  WorkQueue q = queueOf({kSlotDone, kSlotReady});
  q.slots[0].received = at(kMarch5Noon);  // equal to now is not earlier
  q.slots[1].received = at(kMarch5Noon + 5);
  uint32_t index = 7;
  EXPECT_EQ(-1, QueueFindOldest(&q, &index));
  // A failed search leaves the index as it was.
  EXPECT_EQ(index, 7u);
  WorkQueue empty{};
  EXPECT_EQ(-1, QueueFindOldest(&empty, &index));
}

// ---- QueueNextUnit ----

struct FetchLog {
  // These lists grow by one entry per attempt, so position n in each describes the same call.
  std::vector<uint32_t> slots;
  std::vector<std::string> files;
  std::vector<uint32_t> statusSeen;
  std::vector<bool> resultsFileSeen;  // whether the slot's results file was there when the fetch began
  // Counts down once per failed attempt. A test sets it after clearing gFetch, since the clearing
  // puts it back to 0.
  int failuresLeft = 0;
};
FetchLog gFetch;

// Plays the download. It notes the state of the slot on entry, fails as often as the test asked,
// and then fills in a small unit stamped with the fake time.
int fakeFetch(WorkQueue* queue, uint32_t slot, const char* dataFile) {
  gFetch.slots.push_back(slot);
  gFetch.files.push_back(dataFile);
  QueueEntry& e = queue->slots[slot];
  gFetch.statusSeen.push_back(e.status);
  gFetch.resultsFileSeen.push_back(std::filesystem::exists(QueueResultsFileName(slot)));
  // A failed attempt leaves a half-filled slot behind; the next attempt must start clean.
  EXPECT_EQ(e.reply.coreNumber, 0u);
  // Written before the failure branch on purpose: a failed call leaves this number behind, and the
  // check above then fails on the next attempt unless the slot was cleared in between.
  e.reply.coreNumber = 0xA1;
  if (gFetch.failuresLeft > 0) {
    --gFetch.failuresLeft;
    return -1;
  }
  e.reply.packetType = kStoredReplyType;
  e.reply.deadlineSeconds = 3600;
  std::strcpy(e.reply.coreName, "Lattice");
  v3Time now{0, 0};
  v3TimeNow(&now);
  // The received time is set through the queue's own function and not field by field. The backoff
  // test later finds hasDeadline at 1 although this fake never sets it.
  QueueEntrySetReceived(&e, now);
  return 0;
}

// The work directory units arrive in is there: the fetch is asked for a unit only when it can take one.
class NextUnitTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    std::filesystem::create_directory(dir_ / "work");
  }
};

// Slots 0 and 3 are both ready and the search starts at 3. The given slot comes last, so slot 0 is
// taken, and no fetch is made while a ready unit exists.
TEST_F(NextUnitTest, NextUnitTakesTheNextReadySlotWithoutFetching) {
  auto q = std::make_unique<WorkQueue>(queueOf({kSlotReady, kSlotDone, kSlotDone, kSlotReady, kSlotDone,
                                                kSlotDone, kSlotDone, kSlotDone, kSlotDone, kSlotDone}));
  gFetch = {};
  uint32_t index = 3;
  ASSERT_EQ(0, QueueNextUnit(q.get(), &index, fakeFetch));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(q->current, 0u);
  EXPECT_TRUE(gFetch.slots.empty());
  // The current index is the second word of the file, at byte 4, right after the version.
  EXPECT_EQ(U32At(ReadBytes(queueFile_), 4), 0u) << "the new current slot is saved";
}

// With no ready unit, the first empty slot after 6 is chosen. Slots 7 and 8 are both empty, so all
// three attempts must stay on 7.
TEST_F(NextUnitTest, NextUnitFetchesIntoAnEmptySlotRetryingWithBackoff) {
  auto q = std::make_unique<WorkQueue>(queueOf({kSlotDone, kSlotDone, kSlotDone, kSlotDone, kSlotDone,
                                                kSlotDone, kSlotDone, kSlotEmpty, kSlotEmpty, kSlotDone}));
  q->slots[7].reserved = 0x55;  // stale bytes are zeroed before the fetch
  gFetch = {};
  gFetch.failuresLeft = 2;
  uint32_t index = 6;
  StartCapture();
  ASSERT_EQ(0, QueueNextUnit(q.get(), &index, fakeFetch));
  const std::string log = StopCapture();

  EXPECT_EQ(index, 7u);
  EXPECT_EQ(q->current, 7u);
  EXPECT_EQ(gFetch.slots, (std::vector<uint32_t>{7, 7, 7}));
  EXPECT_EQ(gFetch.files[0], "work/wudata_07.dat");
  EXPECT_EQ(gFetch.statusSeen, (std::vector<uint32_t>{kSlotFetching, kSlotFetching, kSlotFetching}));
  const QueueEntry& e = q->slots[7];
  EXPECT_EQ(e.status, kSlotReady);
  EXPECT_EQ(e.reserved, 0u);
  EXPECT_EQ(QueueEntryCoreName(e), "Lattice");
  EXPECT_EQ(e.hasDeadline, 1u);

  // Two failures mean two waits. The lower bound grows from 5000 to 10000 while up to 15000 is
  // added to each. The ranges overlap, so the second wait may be the shorter one and the two are
  // not compared.
  const std::vector<uint64_t> sleeps = env_.Sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_GE(sleeps[0], 5000u);
  EXPECT_LT(sleeps[0], 5000u + 15000u);
  EXPECT_GE(sleeps[1], 10000u);
  EXPECT_LT(sleeps[1], 10000u + 15000u);
  EXPECT_NE(log.find("- Error: Getwork #1 failed, and no other work to do. Waiting before retry\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Getwork #2 failed"), std::string::npos);
  // The third attempt succeeds, so no failure with that number may be logged.
  EXPECT_EQ(log.find("Getwork #3"), std::string::npos);

  const std::vector<uint8_t> out = ReadBytes(queueFile_);
  // Slot 7 starts after the 8 header bytes and seven entries. Its status is at offset 0 and its
  // core number at offset 180 of the slot, so this also pins the saved layout.
  const size_t s = 8 + kQueueEntrySize * 7;
  EXPECT_EQ(U32At(out, s), kSlotReady);
  EXPECT_EQ(U32At(out, s + 180), 0xA1u);
  EXPECT_EQ(U32At(out, 4), 7u);
}

TEST_F(NextUnitTest, FullQueueEmptiesTheEarliestSlotAndFetchesIntoIt) {
  auto q = std::make_unique<WorkQueue>();
  q->version = kQueueVersion;
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    q->slots[i].status = kSlotDone;
    // Ages rise with the slot number, from 100 seconds in slot 0 to 109 in slot 9. Slot 4 is then
    // made far older, so neither the first nor the last slot can pass for the right answer.
    q->slots[i].received = at(kMarch5Noon - 100 - i);
  }
  q->slots[4].received = at(kMarch5Noon - 5000);
  gFetch = {};
  uint32_t index = 0;
  StartCapture();
  ASSERT_EQ(0, QueueNextUnit(q.get(), &index, fakeFetch));
  const std::string log = StopCapture();
  EXPECT_EQ(index, 4u);
  // One fetch, into the slot just emptied, with no second search for a place.
  EXPECT_EQ(gFetch.slots, std::vector<uint32_t>{4});
  EXPECT_EQ(q->slots[4].status, kSlotReady);
  EXPECT_NE(log.find("- Work queue full. Deleting oldest item\n"), std::string::npos) << log;
}

TEST_F(NextUnitTest, AResultsFileLeftInTheSlotIsRemovedBeforeTheFetch) {
  // A unit of the slot that ended without its files removed left results behind; a core that ends
  // the new unit without writing results must not find them.
  auto q = std::make_unique<WorkQueue>(queueOf({kSlotDone, kSlotDone, kSlotDone, kSlotDone, kSlotDone,
                                                kSlotDone, kSlotDone, kSlotEmpty, kSlotEmpty, kSlotDone}));
  qwktest::WriteFileText("work/wuresults_07.dat", "results of an earlier unit");
  // Slot 8 belongs to somebody else: the clean-up must remove the file of the chosen slot only.
  qwktest::WriteFileText("work/wuresults_08.dat", "results of another slot");
  gFetch = {};
  // One failure gives two attempts, so the results file is looked for at the start of both.
  gFetch.failuresLeft = 1;
  uint32_t index = 6;
  StartCapture();
  ASSERT_EQ(0, QueueNextUnit(q.get(), &index, fakeFetch));
  StopCapture();
  EXPECT_EQ(gFetch.slots, (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(gFetch.resultsFileSeen, (std::vector<bool>{false, false}));
  EXPECT_FALSE(std::filesystem::exists("work/wuresults_07.dat"));
  EXPECT_EQ(qwktest::ReadFileText("work/wuresults_08.dat"), "results of another slot");
}

// Every unit arrived 60 seconds after the fake now, and only times before now can be the oldest.
// Nothing can be deleted, so the call must give up without fetching and leave the index at 2.
TEST_F(NextUnitTest, FullQueueWithNothingOlderThanNowFails) {
  auto q = std::make_unique<WorkQueue>();
  for (QueueEntry& e : q->slots) {
    e.status = kSlotDone;
    e.received = at(kMarch5Noon + 60);
  }
  gFetch = {};
  uint32_t index = 2;
  StartCapture();
  EXPECT_EQ(-1, QueueNextUnit(q.get(), &index, fakeFetch));
  const std::string log = StopCapture();
  EXPECT_TRUE(gFetch.slots.empty());
  EXPECT_EQ(index, 2u);
  EXPECT_NE(log.find("- Fatal Error: Queue full, but delete failed\n"), std::string::npos) << log;
}

// ---- deadlines ----

std::vector<uint32_t> gDeleted;
// Clears the slot in the shared queue image and not in a queue passed to it, so a test must call
// QueueSetImage before this deleter can have an effect.
int clearingDeleter(uint32_t index) {
  gDeleted.push_back(index);
  return QueueClearSlot(QueueImage(), index);
}

struct DeadlineCase {
  const char* name;
  uint32_t status;
  uint32_t hasDeadline;
  int64_t deadlineFromNow;  // seconds
  bool honour;
  // Marks slot 6 as the one a core is working on, while its status stays whatever the case says.
  bool running;
  bool deleted;
  // Kept apart from deleted because an overdue finished unit is logged even when the setting lets
  // it stay.
  bool logged;
};

// The setting decides only about finished units: an overdue READY unit goes either way. Slots that
// are ACTIVE, being fetched or in use by a running core are left alone and not logged.
TEST_F(QueueTest, DeadlinePassDeletesOverdueUnitsByStatusAndSetting) {
  const DeadlineCase cases[] = {
      {"overdue DONE, honoured", kSlotDone, 1, -1, true, false, true, true},
      {"overdue DONE, ignored", kSlotDone, 1, -1, false, false, false, true},
      {"overdue READY, honoured", kSlotReady, 1, -3600, true, false, true, true},
      {"overdue READY, ignored", kSlotReady, 1, -3600, false, false, true, true},
      {"due now is not overdue", kSlotReady, 1, 0, true, false, false, false},
      {"future deadline", kSlotDone, 1, 60, true, false, false, false},
      {"no deadline flag", kSlotReady, 0, -3600, true, false, false, false},
      {"ACTIVE is left to the core monitor", kSlotActive, 1, -3600, true, false, false, false},
      {"running core's slot reads READY", kSlotReady, 1, -3600, true, true, false, false},
      {"overdue FETCHING untouched", kSlotFetching, 1, -3600, true, false, false, false},
  };
  for (const DeadlineCase& c : cases) {
    auto owned = std::make_unique<WorkQueue>();
    owned->version = kQueueVersion;
    owned->slots[6].status = c.status;
    owned->slots[6].hasDeadline = c.hasDeadline;
    owned->slots[6].deadline = at(kMarch5Noon + c.deadlineFromNow);
    // The pointer is taken before the image becomes the owner, so the checks below look at the
    // very queue the deleter changes.
    WorkQueue* q = owned.get();
    QueueSetImage(std::move(owned));
    QueueSetUnitDeleter(clearingDeleter);
    QueueSetRunningSlot(c.running ? 6 : kNoRunningSlot);
    Settings().honourDeadlines = c.honour ? 1 : 0;
    gDeleted.clear();

    StartCapture();
    EXPECT_EQ(0, QueueCheckDeadlines(q)) << c.name;
    const std::string log = StopCapture();
    EXPECT_EQ(gDeleted.size(), c.deleted ? 1u : 0u) << c.name;
    EXPECT_EQ(q->slots[6].status, c.deleted ? kSlotEmpty : c.status) << c.name;
    EXPECT_EQ(log.find("deadline (") != std::string::npos, c.logged) << c.name << ": " << log;
  }
  // The running slot is kept outside the queue, so it is reset here for the tests that follow,
  // whichever case comes last.
  QueueSetRunningSlot(kNoRunningSlot);
}

// Two passes are expected, first over the DONE slots and then over the READY ones, each in rising
// order. Slots 1 and 5 are done and 0 and 3 ready, which gives 1, 5, 0, 3.
TEST_F(QueueTest, DeadlinePassVisitsDoneThenReadyInSlotOrderAndNamesTheDeadline) {
  auto owned = std::make_unique<WorkQueue>();
  const uint32_t statuses[] = {kSlotReady, kSlotDone,  kSlotEmpty, kSlotReady, kSlotEmpty,
                               kSlotDone,  kSlotEmpty, kSlotEmpty, kSlotEmpty, kSlotEmpty};
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    owned->slots[i].status = statuses[i];
    // Empty slots get the overdue deadline as well, which shows that the status is looked at and
    // not just the flag.
    owned->slots[i].hasDeadline = 1;
    // 2026-02-03 09:07:59, well before the fake now.
    owned->slots[i].deadline = at(825984000 - 30 * 86400 + 9 * 3600 + 7 * 60 + 59);
  }
  WorkQueue* q = owned.get();
  QueueSetImage(std::move(owned));
  QueueSetUnitDeleter(clearingDeleter);
  Settings().honourDeadlines = 1;
  gDeleted.clear();
  StartCapture();
  QueueCheckDeadlines(q);
  const std::string log = StopCapture();
  EXPECT_EQ(gDeleted, (std::vector<uint32_t>{1, 5, 0, 3}));
  // The text must match letter for letter, the spelling of the month included. The 59 seconds of
  // the deadline are cut off and not rounded up to 09:08.
  EXPECT_NE(log.find("Unit 5's deadline (Feburary 3 09:07) has passed.\n"), std::string::npos) << log;
}

TEST_F(QueueTest, DeadlinePassedComparesWithTheFakeClock) {
  EXPECT_EQ(1, DeadlinePassed(at(kMarch5Noon - 1)));
  EXPECT_EQ(0, DeadlinePassed(at(kMarch5Noon)));
  EXPECT_EQ(0, DeadlinePassed(at(kMarch5Noon + 1)));
  // One millisecond is enough to turn a deadline at noon into a passed one, so the comparison must
  // not stop at whole seconds.
  env_.AdvanceMs(1);
  EXPECT_EQ(1, DeadlinePassed(at(kMarch5Noon)));
}

// ---- counting, performance, deleting all ----

TEST_F(QueueTest, CountFinishedCountsDoneSlotsOfOneServerInTheSavedFile) {
  // Nothing has been saved yet, and a missing file counts as no finished units.
  EXPECT_EQ(QueueCountFinished(0x0A000001), 0u) << "no file";
  WorkQueue q = queueOf({kSlotDone, kSlotDone, kSlotReady, kSlotDone, kSlotDone});
  q.slots[0].reply.resultsAddress = 0x0A000001;
  q.slots[1].reply.resultsAddress = 0x0A000002;
  q.slots[2].reply.resultsAddress = 0x0A000001;  // READY: not counted
  q.slots[3].reply.resultsAddress = 0x0A000001;
  q.slots[4].reply.resultsAddress = 0x0A000001;
  ASSERT_EQ(0, QueueSave(&q));
  q.slots[4].status = kSlotEmpty;  // memory only: the count reads the file
  // Slots 0, 3 and 4 count. Slot 4 was emptied in memory after the save, but the file still has it
  // as done.
  EXPECT_EQ(QueueCountFinished(0x0A000001), 3u);
  EXPECT_EQ(QueueCountFinished(0x0A000002), 1u);
  EXPECT_EQ(QueueCountFinished(0x0A000003), 0u);
}

struct PerformanceCase {
  const char* name;
  float fraction;
  uint32_t samples;
  uint32_t hasDeadline;
  int32_t deadline;
  // Whole seconds from received to finished; the share left is 1 - elapsed / deadline. With 100 of
  // 400 seconds used it is 0.75.
  int64_t elapsed;
  float expectFraction;
  uint32_t expectSamples;
  const char* expectLog;  // null: nothing logged
};

// The new share joins the mean as (fraction * samples + share) / (samples + 1). From 0.75 with one
// sample, a share of 0.5 gives (0.75 + 0.5) / 2 = 0.625. The count stops at 4, so later units
// weigh one fifth: (4 * 0.5 + 1) / 5 = 0.6. A stored count of 7 is used as it is and gives 4.5 /
// 8.
TEST_F(QueueTest, PerformanceFractionAveragesRemainingShares) {
  const PerformanceCase cases[] = {
      {"first sample sets it exactly", 0.9f, 0, 1, 400, 100, 0.75f, 1,
       "Unit 2 finished with 75 percent of time to deadline remaining.\n"},
      {"second sample is the plain mean", 0.75f, 1, 1, 1000, 500, 0.625f, 2, "with 50 percent"},
      {"fifth and later weigh one fifth", 0.5f, 4, 1, 100, 0, 0.6f, 4, "with 100 percent"},
      {"late unit counts negative", 0.0f, 0, 1, 100, 150, -0.5f, 1, "with -50 percent"},
      {"corrupt count above 4 stays", 0.5f, 7, 1, 100, 0, (7 * 0.5f + 1.0f) / 8, 7, "with 100 percent"},
      {"deadline length 0", 0.3f, 2, 1, 0, 10, 0.3f, 2, nullptr},
      {"negative deadline length", 0.3f, 2, 1, -5, 10, 0.3f, 2, nullptr},
      {"no deadline flag", 0.3f, 2, 0, 400, 100, 0.3f, 2, nullptr},
  };
  for (const PerformanceCase& c : cases) {
    WorkQueue q{};
    q.performanceFraction = c.fraction;
    q.performanceSamples = c.samples;
    QueueEntry& e = q.slots[2];
    e.hasDeadline = c.hasDeadline;
    e.reply.deadlineSeconds = c.deadline;
    // The low half of received is larger than that of finished, so a subtraction over both halves
    // would borrow a second. In the first case 99 seconds would give 0.7525 and not 0.75: only the
    // whole seconds may count.
    e.received = v3Time{static_cast<uint64_t>(kMarch5Noon), 0xF000000000000000ULL};
    e.finished = v3Time{static_cast<uint64_t>(kMarch5Noon + c.elapsed), 0x1000000000000000ULL};
    StartCapture();
    QueueUpdatePerformance(&q, 2);
    const std::string log = StopCapture();
    EXPECT_FLOAT_EQ(q.performanceFraction, c.expectFraction) << c.name;
    EXPECT_EQ(q.performanceSamples, c.expectSamples) << c.name;
    if (c.expectLog == nullptr) {
      EXPECT_EQ(log, "") << c.name;
    } else {
      EXPECT_NE(log.find(c.expectLog), std::string::npos) << c.name << ": " << log;
      EXPECT_NE(log.find("Updated performance fraction: "), std::string::npos) << c.name;
    }
  }
  // Times from a damaged queue file: a difference beyond 64 bits, or a unit finished before it
  // arrived, is no sample at all.
  const struct {
    const char* name;
    int64_t received;
    int64_t finished;
  } impossible[] = {
      {"difference beyond 64 bits", INT64_MIN, INT64_MAX},
      {"difference below -2^63", INT64_MAX, INT64_MIN},
      {"finished before received", kMarch5Noon, kMarch5Noon - 1},
  };
  for (const auto& c : impossible) {
    WorkQueue q{};
    q.performanceFraction = 0.3f;
    q.performanceSamples = 2;
    QueueEntry& e = q.slots[1];
    e.hasDeadline = 1;
    e.reply.deadlineSeconds = 100;
    // The casts keep the bit pattern, so INT64_MIN and INT64_MAX reach the code as they would from
    // a file.
    e.received = v3Time{static_cast<uint64_t>(c.received), 0};
    e.finished = v3Time{static_cast<uint64_t>(c.finished), 0};
    StartCapture();
    QueueUpdatePerformance(&q, 1);
    EXPECT_EQ(StopCapture(), "") << c.name;
    // An exact comparison is meant here: a rejected sample must not touch the value, not even by
    // rounding.
    EXPECT_EQ(q.performanceFraction, 0.3f) << c.name;
    EXPECT_EQ(q.performanceSamples, 2u) << c.name;
  }
  WorkQueue q{};
  // Slot 0 is given a valid deadline so that an index of 10 wrapped round to 0 would be counted
  // and noticed.
  q.slots[0].hasDeadline = 1;
  q.slots[0].reply.deadlineSeconds = 100;
  QueueUpdatePerformance(&q, 10);  // out of range: nothing
  EXPECT_EQ(q.performanceSamples, 0u);
}

std::vector<uint32_t> gAllDeleted;
// Records the slot before it fails, so the list shows whether the caller went on after slot 3.
int deleterFailingOnSlot3(uint32_t index) {
  gAllDeleted.push_back(index);
  return index == 3 ? -1 : 0;
}
int succeedingDeleter(uint32_t index) {
  gAllDeleted.push_back(index);
  return 0;
}

// One failure must not stop the pass: all ten slots are offered to the deleter, and the error is
// reported at the end.
TEST_F(QueueTest, DeleteAllVisitsEverySlotAndReportsAnyFailure) {
  WorkQueue q{};
  QueueSetUnitDeleter(deleterFailingOnSlot3);
  gAllDeleted.clear();
  EXPECT_EQ(-1, QueueDeleteAll(&q));
  EXPECT_EQ(gAllDeleted, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  QueueSetUnitDeleter(succeedingDeleter);
  gAllDeleted.clear();
  EXPECT_EQ(0, QueueDeleteAll(&q));
  EXPECT_EQ(gAllDeleted.size(), 10u);
  // Without a deleter nothing can be removed, and that is reported as a failure. It also leaves no
  // fake installed for later tests.
  QueueSetUnitDeleter(nullptr);
  EXPECT_EQ(-1, QueueDeleteAll(&q));
}

// ---- listing ----

TEST_F(QueueTest, LongListingLinesReachTheLogFileWhole) {
  // A core name of the longest length the field holds makes a line of far more than one raw log
  // write keeps in the file; the file must still hold it whole, with its line end.
  qwktest::TempDir logDir(qwktest::TempDir::kEnter);
  ASSERT_TRUE(logDir.ok());
  WorkQueue q{};
  q.version = kQueueVersion;
  QueueEntry& e = q.slots[1];
  e.status = kSlotReady;
  // One character short of the field, so the zero byte already in the cleared slot still ends the
  // name; memcpy adds none.
  const std::string name(kCoreNameSize - 1, 'n');
  std::memcpy(e.reply.coreName, name.data(), name.size());
  e.hasDeadline = 1;
  std::string listing;
  ASSERT_EQ(0, QueueFormatListing(&q, &listing));
  // The line is cut out of the listing itself, from the slot number to its line end, so the test
  // needn't repeat the format.
  const size_t lineStart = listing.find("01 ");
  const std::string line = listing.substr(lineStart, listing.find('\n', lineStart) + 1 - lineStart);
  // Guards the premise: a line that fits into one log message would prove nothing about longer
  // ones.
  ASSERT_GT(line.size(), kLogMessageSize);

  LogOpen();
  StartCapture();
  ASSERT_EQ(0, QueuePrint(&q));
  const std::string printed = StopCapture();
  // The log is closed before the file is read below, so that everything printed has been written
  // out.
  LogClose();
  std::string inFile = line;
  // The file ends its lines with "\r\n" and the console with "\n", so the carriage return goes in
  // just before the final character.
  inFile.insert(inFile.size() - 1, "\r");
  const std::string log = qwktest::ReadFileText("QWKlog.txt");
  // The line of slot 2 is matched directly behind the long one, so a cut tail or a stray break
  // between them would show.
  EXPECT_NE(log.find(inFile + "02  EMPTY    \r\n"), std::string::npos) << log;
  EXPECT_NE(printed.find(line + "02  EMPTY    \n"), std::string::npos) << printed;
}

TEST_F(QueueTest, AServersCoreNameReachesTheListingWithItsControlsVisible) {
  WorkQueue q{};
  q.version = kQueueVersion;
  QueueEntry& e = q.slots[0];
  e.status = kSlotReady;
  const std::string name = "\x1b]0;owned\x07\x1b[2J\xc2\x9b";
  std::memcpy(e.reply.coreName, name.data(), name.size());
  std::string listing;
  ASSERT_EQ(0, QueueFormatListing(&q, &listing));
  EXPECT_NE(listing.find("\"\\x1b]0;owned\\x07\\x1b[2J\\u009b\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find('\x1b'), std::string::npos);
  EXPECT_EQ(listing.find('\x07'), std::string::npos);
}

TEST_F(QueueTest, ListingShowsEveryStatusByteForByte) {
  WorkQueue q{};
  q.version = kQueueVersion;
  q.current = 1;
  // 2026-03-05 is day 825984000 s; received 08:09:10.
  const int64_t day = 825984000;
  // Fills only what the visible states share; deadlines and finish times are set by hand below.
  // The name is copied with strcpy, so it has to fit the field with its end byte.
  auto fill = [&](uint32_t slot, uint32_t status, const char* name, uint32_t core, uint32_t address,
                  uint32_t port) {
    QueueEntry& e = q.slots[slot];
    e.status = status;
    std::strcpy(e.reply.coreName, name);
    e.reply.coreNumber = core;
    e.reply.resultsAddress = address;
    e.reply.resultsPort = port;
    e.received = at(day + 8 * 3600 + 9 * 60 + 10);
  };
  // The address keeps its first octet in the highest byte: 0xC0A80102 is listed as 192.168.1.2.
  fill(1, kSlotReady, "Lattice", 0xa5, 0xC0A80102, 8080);
  q.slots[1].hasDeadline = 1;
  // The deadline has 59 seconds that the listing leaves out, showing 23:05, while received and
  // finished times are listed with theirs.
  q.slots[1].deadline = at(day + 3 * 86400 + 23 * 3600 + 5 * 60 + 59);
  // Names are right-aligned in ten columns, but a longer one is printed in full and pushes the
  // rest of the line along.
  fill(2, kSlotReady, "Long core name beyond ten", 0x1f, 0x0A000001, 80);
  // The percent sign must come out unchanged, which would fail if the name were ever used as a
  // format string.
  fill(3, kSlotDone, "100% sure", 0x79, 0x7F000001, 65535);
  q.slots[3].finished = at(day + 86400 + 17 * 3600 + 30 * 60 + 5);
  q.slots[4].status = kSlotFetching;
  // 17 is no known status. The line shows the number and the unit's details, so the entry can
  // still be recognised.
  fill(5, 17, "Odd", 0xffffffff, 0xFFFFFFFF, 0);
  q.slots[5].hasDeadline = 1;  // not shown for an unknown status
  fill(6, kSlotActive, "Busy", 0x2, 0x01020304, 1);
  q.slots[6].hasDeadline = 1;
  q.slots[6].deadline = at(-1);  // 1999-12-31 23:59:59
  q.slots[7].status = 0;

  // The star marks the current slot, here 1. Empty and fetching slots end after the padded status,
  // and those trailing blanks belong to the expected text.
  const std::string expected =
      "CURRENT QUEUE: \n"
      "00  EMPTY    \n"
      "01 *READY     \"   Lattice\" (a5) 192.168.1.2:8080  March 5 08:09:10 | March 8 23:05\n"
      "02  READY     \"Long core name beyond ten\" (1f) 10.0.0.1:80  March 5 08:09:10\n"
      "03  DONE      \" 100% sure\" (79) 127.0.0.1:65535  March 5 08:09:10->March 6 17:30:05\n"
      "04  FETCHING \n"
      "05  UNKNOWN:17 \"       Odd\" (ffffffff) 255.255.255.255:0  March 5 08:09:10\n"
      "06  ACTIVE    \"      Busy\" (2) 1.2.3.4:1  March 5 08:09:10 | December 31 23:59\n"
      "07  EMPTY    \n"
      "08  EMPTY    \n"
      "09  EMPTY    \n";
  std::string listing;
  ASSERT_EQ(0, QueueFormatListing(&q, &listing));
  EXPECT_EQ(listing, expected);

  StartCapture();
  ASSERT_EQ(0, QueuePrint(&q));
  const std::string printed = StopCapture();
  const std::string header = "Printing Queue Information\n";
  const size_t at = printed.find(header);
  ASSERT_NE(at, std::string::npos) << printed;
  // Everything after the header must equal the listing, so printing may not put a prefix on its
  // lines or add anything at the end.
  EXPECT_EQ(printed.substr(at + header.size()), expected);
  EXPECT_EQ(-1, QueuePrint(nullptr));
}

}  // namespace
