/*
 * Checks the 7056-byte queue record, from its byte layout up to loading, converting, saving and
 * validating it. The layout tests look for distinct values at fixed offsets. The others mostly put
 * bytes in the fixture's queue file, call the queue functions and compare the image with the file
 * through QueueEncode, the form both share. File path, image, unit deleter and in-place setting
 * are state that outlasts a call: the fixture resets the first three, while a test that switches
 * on in-place saving must switch it off itself.
 */
#include "queue/work_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "queue/unit_deleter.h"
#include "queue_test_support.h"

namespace {

using queue_test::Pattern;
using queue_test::PutU32;
using queue_test::QueueTest;
using queue_test::U32At;
using qwktest::ReadBytes;
using qwktest::WriteBytes;

// Slots follow the version word and the current index, 4 bytes each. At 704 bytes a slot, slot 6
// starts at 8 + 704 * 6 = 4232 and the ten slots end at 7048, where the performance fields begin.
constexpr size_t kSlotBase = 8;

size_t slotOffset(uint32_t i) { return kSlotBase + kQueueEntrySize * i; }

// A queue whose every field holds a value of its own.
WorkQueue distinctQueue() {
  WorkQueue q{};
  q.version = kQueueVersion;
  q.current = 7;
  q.performanceFraction = 0.625f;
  q.performanceSamples = 3;
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    QueueEntry& e = q.slots[i];
    // Statuses run from 0 to 4 twice, staying below 5, which QueueValidate treats as unknown. Some
    // slots are therefore ACTIVE, and QueueSave changes those in the queue it is given.
    e.status = i % 5;
    e.reserved = 0xA0 + i;
    e.received = v3Time{0x1111000000000000ULL + i, 0x8000000000000000ULL};
    e.finished = v3Time{0x2222000000000000ULL + i, 0x4000000000000000ULL};
    e.hasDeadline = 1;
    e.completedNormally = i & 1;
    QueueEntrySetCoreLocation(&e, "assign.example.org/cores/", static_cast<uint8_t>(0x30 + i));
    e.reply.packetType = kStoredReplyType;
    e.reply.coreNumber = 0x78 + i;
    e.reply.word8 = 0xDEADBEEF;
    e.reply.payloadSize = 4096 + i;
    for (size_t k = 0; k < sizeof e.reply.kept16; ++k) e.reply.kept16[k] = static_cast<uint8_t>(k + i);
    e.reply.resultsAddress = 0xC0A80100 + i;
    e.reply.resultsPort = 8080 + i;
    std::snprintf(e.reply.coreName, sizeof e.reply.coreName, "Core %u", i);
    e.reply.deadlineSeconds = -5 - static_cast<int32_t>(i);
    for (size_t k = 0; k < sizeof e.reply.kept324; ++k) e.reply.kept324[k] = static_cast<uint8_t>(0xF0 ^ k);
    e.deadline = v3Time{0x3333000000000000ULL + i, 0};
  }
  return q;
}

// Pins the file format: moving a field or changing its byte order would make existing queue files
// unreadable. Offsets are written out as numbers, not taken from the structs, so that a changed
// struct cannot move the expectation with it.
TEST(QueueLayout, FieldsLieAtTheirFileOffsetsLittleEndian) {
  const WorkQueue q = distinctQueue();
  std::vector<uint8_t> raw(kWorkQueueSize);
  QueueEncode(q, raw.data());

  EXPECT_EQ(U32At(raw, 0), kQueueVersion);
  EXPECT_EQ(U32At(raw, 4), 7u);
  EXPECT_EQ(U32At(raw, 7048), std::bit_cast<uint32_t>(0.625f));
  EXPECT_EQ(U32At(raw, 7052), 3u);

  // Expected words follow from distinctQueue with i = 6: 0x78 + 6 = 0x7E, 4096 + 6 = 4102, 8080 +
  // 6 = 8086 and -5 - 6 = -11. A 64-bit time word is stored low half first, so 0x1111000000000006
  // reads as 6 and then 0x11110000.
  const uint32_t i = 6;
  const size_t s = slotOffset(i);
  struct Word {
    size_t offset;
    uint32_t value;
  };
  const Word words[] = {
      {0, 1},                             // status 6 % 5
      {4, 0xA6},                          // reserved
      {8, 6},                             // received seconds, low word
      {12, 0x11110000},                   // received seconds, high word
      {16, 0},                            // received fraction, low word
      {20, 0x80000000},                   // received fraction, high word
      {24, 6},                            // finished seconds
      {36, 0x40000000},                   // finished fraction, high word
      {40, 1},                            // has deadline
      {44, 0},                            // completed normally
      {176, kStoredReplyType},            // stored packet type
      {180, 0x7E},                        // core number
      {184, 0xDEADBEEF},                  // kept word
      {188, 4102},                        // payload size
      {264, 0xC0A80106},                  // results address
      {268, 8086},                        // results port
      {496, static_cast<uint32_t>(-11)},  // deadline length
      {688, 6},                           // deadline seconds
      {692, 0x33330000},                  // deadline seconds, high word
      {696, 0},                           // deadline fraction
  };
  for (const Word& w : words) EXPECT_EQ(U32At(raw, s + w.offset), w.value) << "entry offset " << w.offset;
  EXPECT_EQ(0, std::memcmp(raw.data() + s + 48, "assign.example.org/cores/", 25));
  // The flags byte comes right before the stored reply at 176: 0x30 + 6 = 0x36.
  EXPECT_EQ(raw[s + 175], 0x36);
  EXPECT_EQ(0, std::memcmp(raw.data() + s + 272, "Core 6", 7));
  EXPECT_EQ(raw[s + 192], 6);     // kept16[0]
  EXPECT_EQ(raw[s + 500], 0xF0);  // kept324[0]
  // This is the last byte of the reply: kept324 starts at 500 and has 188 bytes, so index 187 lies
  // at 687 and the deadline follows at 688.
  EXPECT_EQ(raw[s + 687], 0xF0 ^ 187);

  // Encoding the decoded record again must give the same bytes, so a field that QueueDecode
  // dropped or misplaced would show even where no offset is listed above.
  WorkQueue back{};
  QueueDecode(raw.data(), &back);
  std::vector<uint8_t> again(kWorkQueueSize);
  QueueEncode(back, again.data());
  EXPECT_EQ(raw, again);
  EXPECT_EQ(back.slots[6].reply.deadlineSeconds, -11);
  EXPECT_EQ(QueueEntryCoreName(back.slots[6]), "Core 6");
}

// A wire reply has the same field positions as the stored one, counted from entry offset 176: the
// results address is at 88 here and at 264 in the entry. Four of its words are big-endian, while
// address and port are little-endian and must not be swapped.
TEST(QueueLayout, WireReplyConvertsBigEndianWordsAndKeepsLittleEndianOnes) {
  std::vector<uint8_t> wire(kWorkReplySize);
  // The pattern goes in first and the known fields over it, so the bytes kept unconverted have
  // recognisable values.
  Pattern(wire, 0, wire.size(), 3);
  v3Store32BE(wire.data() + 0, 200);
  v3Store32BE(wire.data() + 4, 0xA5);
  v3Store32BE(wire.data() + 12, 2097152);
  v3Store32BE(wire.data() + 320, 86400);
  // 10.0.0.2 port 8080 in wire order: byte 91 holds the first octet.
  const uint8_t address[4] = {2, 0, 0, 10};
  std::memcpy(wire.data() + 88, address, 4);
  v3Store32LE(wire.data() + 92, 8080);
  // The count of 9 includes the terminator. Without it the pattern bytes after the name would be
  // read as part of it.
  std::memcpy(wire.data() + 96, "LJMDCORE\0", 9);

  WorkReply r{};
  ASSERT_EQ(0, WorkReplyFromWire(&r, wire.data(), wire.size()));
  EXPECT_EQ(r.packetType, 200u);
  EXPECT_EQ(r.coreNumber, 0xA5u);
  EXPECT_EQ(r.payloadSize, 2097152u);
  EXPECT_EQ(r.deadlineSeconds, 86400);
  EXPECT_EQ(r.resultsAddress, 0x0A000002u);
  EXPECT_EQ(r.resultsPort, 8080u);
  EXPECT_STREQ(r.coreName, "LJMDCORE");
  EXPECT_EQ(r.kept16[0], wire[16]);
  EXPECT_EQ(r.kept324[187], wire[511]);

  // A reply one byte short is refused, as is a null destination.
  EXPECT_EQ(-1, WorkReplyFromWire(&r, wire.data(), kWorkReplySize - 1));
  EXPECT_EQ(-1, WorkReplyFromWire(nullptr, wire.data(), wire.size()));
}

TEST(QueueLayout, ReceivedTimeSetsTheDeadlineFromTheReply) {
  QueueEntry e{};
  e.reply.deadlineSeconds = 86400;
  // The deadline is received time plus reply length in whole seconds, 1000 + 86400 = 87400. The
  // fraction of the received time is dropped, which is why the low word must be 0.
  QueueEntrySetReceived(&e, v3Time{1000, 0x9000000000000000ULL});
  EXPECT_EQ(e.hasDeadline, 1u);
  EXPECT_EQ(v3TimeSeconds(e.deadline), 87400);
  EXPECT_EQ(e.deadline.lo, 0u);

  QueueEntry none{};
  // A length of zero means no deadline, so the flag stays clear and the deadline stays zero
  // instead of becoming 1000.
  none.reply.deadlineSeconds = 0;
  QueueEntrySetReceived(&none, v3Time{1000, 0});
  EXPECT_EQ(none.hasDeadline, 0u);
  EXPECT_EQ(v3TimeSeconds(none.deadline), 0);
}

TEST(QueueLayout, TextFieldsStopAtTheirFieldEnd) {
  QueueEntry e{};
  std::memset(e.reply.coreName, 'n', sizeof e.reply.coreName);  // no terminator from the server
  e.deadline = v3Time{0x4141414141414141ULL, 0};                // the bytes that follow
  EXPECT_EQ(QueueEntryCoreName(e).size(), kCoreNameSize);

  std::string longLocation(300, 'x');
  // The 300 characters are cut to the field size, and the flags byte behind the text still takes
  // its own value.
  QueueEntrySetCoreLocation(&e, longLocation.c_str(), 7);
  EXPECT_EQ(QueueEntryCoreLocation(e), std::string(kCoreLocationSize, 'x'));
  EXPECT_EQ(e.coreLocationFlags, 7);
}

// ---- load ----

TEST_F(QueueTest, MissingFileLoadsNothing) { EXPECT_EQ(QueueLoad(), nullptr); }

TEST_F(QueueTest, ShortCurrentFileIsUnreadableAndNeverHalfRead) {
  // Sizes 0 and 3 cannot hold the version word, 4 and 8 end inside or right after the header, and
  // the last one lacks a single byte of the record.
  for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{8}, kWorkQueueSize - 1}) {
    std::vector<uint8_t> raw(size, 0x11);
    if (size >= 4) PutU32(raw, 0, kQueueVersion);
    WriteBytes(queueFile_, raw);
    EXPECT_EQ(QueueLoad(), nullptr) << size << " bytes";
    EXPECT_EQ(ReadBytes(queueFile_), raw) << "the file is left alone";
  }
}

TEST_F(QueueTest, SaveThenLoadGivesTheSameRecord) {
  WorkQueue q = distinctQueue();
  // QueueSave would make this change in q itself. Doing it beforehand means the comparison below
  // covers a record that saving has no reason to alter.
  for (QueueEntry& e : q.slots) {
    if (e.status == kSlotActive) e.status = kSlotReady;
  }
  ASSERT_EQ(0, QueueSave(&q));
  auto back = QueueLoad();
  ASSERT_NE(back, nullptr);
  std::vector<uint8_t> a(kWorkQueueSize), b(kWorkQueueSize);
  QueueEncode(q, a.data());
  QueueEncode(*back, b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(ReadBytes(queueFile_), a);
}

TEST_F(QueueTest, NewerVersionLoadsAsCurrentLayoutWithoutConversion) {
  WorkQueue q = distinctQueue();
  q.version = 326;
  // The file is written directly, not through QueueSave, so its ACTIVE slots stay ACTIVE. The
  // unchanged bytes at the end therefore also show that loading a current layout does not save it.
  const std::vector<uint8_t> raw = WriteQueueFile(q);
  std::string log;
  auto back = LoadLogged(&log);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->version, 326u);
  EXPECT_EQ(back->slots[4].reply.coreNumber, q.slots[4].reply.coreNumber);
  EXPECT_EQ(log.find("converting"), std::string::npos) << log;
  EXPECT_NE(log.find("Loaded queue successfully.\n"), std::string::npos) << log;
  EXPECT_EQ(ReadBytes(queueFile_), raw) << "not rewritten";
  // A load of a current-layout file waits exactly once, for 150 on the fake clock.
  EXPECT_EQ(env_.Sleeps(), std::vector<uint64_t>{150});
}

// ---- conversions ----

TEST_F(QueueTest, OldestLayoutKeepsReadyAndDoneSlotsAndTakesTheIndexFromTheFirstWord) {
  // Current index, ten 704-byte slots, 8 trailing bytes; no version word.
  std::vector<uint8_t> raw(4 + 7040 + 8);
  // In this layout the first word is the current index. A value up to 9 is therefore taken as an
  // index, not as a version, and 3 must come back as current.
  PutU32(raw, 0, 3);
  const uint32_t statuses[kQueueSlotCount] = {
      kSlotReady, kSlotDone, kSlotActive, kSlotFetching, 9, kSlotEmpty, kSlotDone, 1, 0, 2};
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    const size_t s = 4 + kQueueEntrySize * i;
    Pattern(raw, s, kQueueEntrySize, static_cast<uint8_t>(i * 17));
    // The status goes in after the pattern, which would otherwise overwrite it.
    PutU32(raw, s, statuses[i]);
  }
  // These bytes are not zero, so the zero performance fields below prove that the conversion does
  // not carry them over.
  Pattern(raw, 4 + 7040, 8, 99);
  WriteBytes(queueFile_, raw);

  std::string log;
  auto q = LoadLogged(&log);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->version, kQueueVersion);
  EXPECT_EQ(q->current, 3u);
  EXPECT_EQ(q->performanceSamples, 0u);
  EXPECT_EQ(q->performanceFraction, 0.0f);

  std::vector<uint8_t> out = ReadBytes(queueFile_);
  ASSERT_EQ(out.size(), kWorkQueueSize);
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    // READY and DONE slots are copied whole; a slot with another status becomes 704 zero bytes.
    // The header grows from 4 to 8 bytes, so slot 1 moves from offset 708 to 712.
    const bool kept = statuses[i] == kSlotReady || statuses[i] == kSlotDone;
    std::vector<uint8_t> slot(out.begin() + slotOffset(i), out.begin() + slotOffset(i) + kQueueEntrySize);
    std::vector<uint8_t> expected(kQueueEntrySize, 0);
    if (kept)
      expected.assign(raw.begin() + 4 + kQueueEntrySize * i, raw.begin() + 4 + kQueueEntrySize * (i + 1));
    EXPECT_EQ(slot, expected) << "slot " << i;
    EXPECT_EQ(q->slots[i].status, kept ? statuses[i] : kSlotEmpty);
  }
  EXPECT_NE(log.find("Old queue version detected... converting\n"), std::string::npos) << log;
  // With no version word in the file there is no version to report, so just the general conversion
  // line is logged.
  EXPECT_EQ(log.find("Queue v"), std::string::npos) << log;
  EXPECT_NE(log.find("Loaded queue successfully.\n"), std::string::npos) << log;
}

// Versions 10 to 214 and 300 to 323 had 688-byte slots and no deadline.
class ShortSlotConversion : public QueueTest, public ::testing::WithParamInterface<uint32_t> {};

// Slots grow from 688 to 704 bytes, so each one lands further along than it lay: slot 1 moves from
// 696 to 712 and slot 9 from 6200 to 6344. The 16 added bytes are the deadline and must be zero.
TEST_P(ShortSlotConversion, SlotsTakeTheirFirst688BytesAndLoseTheDeadlineFlag) {
  const uint32_t version = GetParam();
  std::vector<uint8_t> raw(8 + 10 * 688);
  PutU32(raw, 0, version);
  PutU32(raw, 4, 5);
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    const size_t s = 8 + 688 * i;
    Pattern(raw, s, 688, static_cast<uint8_t>(i * 13 + 1));
    PutU32(raw, s, kSlotDone);
    // The word at 40 is set so that the test sees it cleared. Left at 1, it would claim a deadline
    // that the old slot has no room for.
    PutU32(raw, s + 40, 1);
  }
  WriteBytes(queueFile_, raw);

  std::string log;
  auto q = LoadLogged(&log);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->version, kQueueVersion);
  EXPECT_EQ(q->current, 5u);
  const std::vector<uint8_t> out = ReadBytes(queueFile_);
  ASSERT_EQ(out.size(), kWorkQueueSize);
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {
    const size_t d = slotOffset(i);
    const size_t s = 8 + 688 * i;
    EXPECT_EQ(U32At(out, d + 40), 0u) << "has-deadline cleared, slot " << i;
    std::vector<uint8_t> got(out.begin() + d, out.begin() + d + 688);
    std::vector<uint8_t> want(raw.begin() + s, raw.begin() + s + 688);
    PutU32(want, 40, 0);
    EXPECT_EQ(got, want) << "slot " << i;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + d + 688, out.begin() + d + 704),
              std::vector<uint8_t>(16, 0));
  }
  char expected[64];
  // The version is printed in hundredths, so 214 appears as v2.14.
  std::snprintf(expected, sizeof expected, "Queue v%.02f detected... converting\n", version * 0.01);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_NE(log.find("Old queue version detected... converting\n"), std::string::npos);
}

// Both ends of each version range are tried, since a wrong comparison would show there first.
INSTANTIATE_TEST_SUITE_P(Versions, ShortSlotConversion, ::testing::Values(10u, 100u, 214u, 300u, 323u));

// This version already has the full record size, so nothing moves. Slot 0 lacks address and port
// and gets both, slot 1 lacks the port alone, and slot 2 has no address to recover and keeps its
// port 8082.
TEST_F(QueueTest, Version250FillsMissingResultsAddressAndPortOnly) {
  WorkQueue old = distinctQueue();
  old.version = 250;
  old.slots[0].reply.resultsAddress = 0;
  old.slots[0].hasDeadline = 0x0A000001;  // where that layout kept the address
  old.slots[0].reply.resultsPort = 0;
  old.slots[1].reply.resultsPort = 0;
  old.slots[2].reply.resultsAddress = 0;
  old.slots[2].hasDeadline = 0;
  const std::vector<uint8_t> raw = WriteQueueFile(old);
  std::string log;
  auto q = LoadLogged(&log);
  ASSERT_NE(q, nullptr);
  std::vector<uint8_t> expected = raw;
  PutU32(expected, 0, kQueueVersion);
  // The address is copied, not moved: the word at entry offset 40 keeps its value, as expected
  // starts from the raw bytes and changes just the words listed.
  PutU32(expected, slotOffset(0) + 264, 0x0A000001);
  PutU32(expected, slotOffset(0) + 268, 8080);
  PutU32(expected, slotOffset(1) + 268, 8080);
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) {  // saving turns ACTIVE into READY
    if (old.slots[i].status == kSlotActive) PutU32(expected, slotOffset(i), kSlotReady);
  }
  EXPECT_EQ(ReadBytes(queueFile_), expected);
  EXPECT_EQ(q->slots[0].reply.resultsAddress, 0x0A000001u);
  EXPECT_EQ(q->slots[2].reply.resultsAddress, 0u);
  EXPECT_EQ(q->performanceFraction, 0.625f);
  EXPECT_NE(log.find("Queue v2.50 detected... converting\n"), std::string::npos) << log;
}

TEST_F(QueueTest, ConversionFailsWhenTheFileIsGoneOrTooShort) {
  // QueueConvert reads the old slots from the file, not from the image passed in, so a valid old
  // version alone is not enough.
  WorkQueue q{};
  q.version = 100;
  StartCapture();
  EXPECT_EQ(-1, QueueConvert(&q));
  std::string log = StopCapture();
  EXPECT_NE(log.find("Couldn't load old queue for conversion\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(queueFile_));

  std::vector<uint8_t> shortFile(100, 0);
  PutU32(shortFile, 0, 250);
  WriteBytes(queueFile_, shortFile);
  // Version 250 needs the whole record, so 100 bytes cannot be converted, and the failed load must
  // not write over them.
  EXPECT_EQ(QueueLoad(), nullptr);
  EXPECT_EQ(ReadBytes(queueFile_), shortFile);
}

// Version 324 already has the current layout. The fixture's directory starts without a queue file,
// and the refused conversion must not create one.
TEST_F(QueueTest, ConversionRefusesCurrentVersions) {
  WorkQueue q{};
  q.version = 324;
  StartCapture();
  EXPECT_EQ(-1, QueueConvert(&q));
  const std::string log = StopCapture();
  EXPECT_NE(log.find("Unknown queue version (324)... deleting\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(queueFile_));
}

// ---- create, save, clear, validate ----

TEST_F(QueueTest, CreateMakesAnEmptyCurrentQueueAndSavesIt) {
  auto q = QueueCreate();
  ASSERT_NE(q, nullptr);
  // A new queue is all zeros except for its version word, so the current index is 0 and the slots
  // are empty.
  std::vector<uint8_t> expected(kWorkQueueSize, 0);
  PutU32(expected, 0, kQueueVersion);
  EXPECT_EQ(ReadBytes(queueFile_), expected);

  // Creation includes the first save, so a path in a directory that does not exist makes it return
  // null.
  QueueSetFilePath((dir_ / "missing" / "queue.dat").c_str());
  EXPECT_EQ(QueueCreate(), nullptr);
}

// The change from ACTIVE to READY happens in the caller's queue as well as in the file, so code
// that needs the slot ACTIVE must set it again after a save. FETCHING is left as it is.
TEST_F(QueueTest, SavingAnActiveSlotWritesReadyAndLeavesReadyInMemory) {
  auto q = QueueCreate();
  ASSERT_NE(q, nullptr);
  q->slots[4].status = kSlotActive;
  q->slots[5].status = kSlotFetching;
  ASSERT_EQ(0, QueueSave(q.get()));
  EXPECT_EQ(q->slots[4].status, kSlotReady);
  EXPECT_EQ(q->slots[5].status, kSlotFetching);
  const std::vector<uint8_t> out = ReadBytes(queueFile_);
  EXPECT_EQ(U32At(out, slotOffset(4)), kSlotReady);
  EXPECT_EQ(U32At(out, slotOffset(5)), kSlotFetching);
}

TEST_F(QueueTest, SaveReplacesTheFileAndZeroesTheOldContent) {
  WorkQueue q = distinctQueue();
  ASSERT_EQ(0, QueueSave(&q));
  const std::vector<uint8_t> first = ReadBytes(queueFile_);

  // The open stream keeps the old file reachable after its name has passed to the new one. It is
  // read after the second save, when the replaced content must already be zeroed.
  std::ifstream oldFile(queueFile_, std::ios::binary);  // opened before the replacement
  ASSERT_TRUE(oldFile.good());
  q.current = 2;
  ASSERT_EQ(0, QueueSave(&q));

  std::vector<uint8_t> oldContent((std::istreambuf_iterator<char>(oldFile)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ(oldContent, std::vector<uint8_t>(kWorkQueueSize, 0))
      << "discarded content overwritten with zeros";
  const std::vector<uint8_t> second = ReadBytes(queueFile_);
  EXPECT_EQ(U32At(second, 4), 2u);
  EXPECT_NE(first, second);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"queue.dat"}) << "no temporary file is left behind";
}

// The inode number tells the two ways of saving apart: a rename gives the name a different file,
// while writing in place keeps the same one.
TEST_F(QueueTest, SavesOnlyInPlaceKeepTheFileItselfWhereARenameWouldDo) {
  WorkQueue q = distinctQueue();
  ASSERT_EQ(0, QueueSave(&q));
  struct stat before {};
  ASSERT_EQ(::stat(queueFile_.c_str(), &before), 0);
  QueueSetSavesOnlyInPlace(true);
  q.current = 3;
  const int saved = QueueSave(&q);
  // The setting is switched off before the assertions, because a failing ASSERT leaves the test at
  // once and the fixture does not reset it for later tests.
  QueueSetSavesOnlyInPlace(false);
  ASSERT_EQ(saved, 0);
  struct stat after {};
  ASSERT_EQ(::stat(queueFile_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, written over";
  EXPECT_EQ(U32At(ReadBytes(queueFile_), 4), 3u);
  // A missing file cannot be made that way.
  std::filesystem::remove(queueFile_);
  QueueSetSavesOnlyInPlace(true);
  const int missing = QueueSave(&q);
  QueueSetSavesOnlyInPlace(false);
  EXPECT_EQ(missing, -1);
  EXPECT_FALSE(std::filesystem::exists(queueFile_));
}

TEST_F(QueueTest, FailedSaveReportsFailureAndKeepsTheImage) {
  WorkQueue q = distinctQueue();
  QueueSetFilePath((dir_ / "missing" / "queue.dat").c_str());
  q.current = 1;
  // The statuses are changed before the write is tried and are not put back when it fails, so slot
  // 3 reads READY although nothing was saved.
  EXPECT_EQ(-1, QueueSave(&q));
  EXPECT_EQ(q.current, 1u) << "the image stays as it is";
  EXPECT_EQ(q.slots[3].status, kSlotReady) << "ACTIVE still reads READY after the attempt";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  EXPECT_EQ(-1, QueueSave(nullptr));
}

TEST_F(QueueTest, ClearSlotEmptiesOneSlotAndRefusesIndexTen) {
  WorkQueue q = distinctQueue();
  // Index 10 is one past the last slot. It is tried with no file present and again after a save,
  // to show that it neither creates nor changes the file.
  EXPECT_EQ(-1, QueueClearSlot(&q, 10));
  EXPECT_FALSE(std::filesystem::exists(queueFile_)) << "index 10 writes nothing";

  ASSERT_EQ(0, QueueClearSlot(&q, 3));
  const std::vector<uint8_t> out = ReadBytes(queueFile_);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + slotOffset(3), out.begin() + slotOffset(4)),
            std::vector<uint8_t>(kQueueEntrySize, 0));
  // The word at 180 is the core number of the slot just before the cleared one, which must
  // survive.
  EXPECT_EQ(U32At(out, slotOffset(2) + 180), q.slots[2].reply.coreNumber);

  const std::vector<uint8_t> before = ReadBytes(queueFile_);
  EXPECT_EQ(-1, QueueClearSlot(&q, 10));
  EXPECT_EQ(ReadBytes(queueFile_), before);
}

// The installed deleter is a plain function that captures nothing, so it records the indexes here.
// A test has to clear the list before using it.
std::vector<uint32_t> gDeleted;
int recordingDeleter(uint32_t index) {
  gDeleted.push_back(index);
  // Clears the slot in the installed image, so the queue being validated must be that same image
  // for the deletion to show.
  return QueueClearSlot(QueueImage(), index);
}

TEST_F(QueueTest, ValidateDeletesSlotsWithUnknownStatus) {
  auto q = QueueCreate();
  ASSERT_NE(q, nullptr);
  q->slots[1].status = 5;
  q->slots[2].status = kSlotFetching;
  q->slots[8].status = 77;
  q->slots[9].status = kSlotDone;
  // Ownership passes to the image, so q is not used again and later checks go through QueueImage.
  QueueSetImage(std::move(q));
  gDeleted.clear();
  QueueSetUnitDeleter(recordingDeleter);

  StartCapture();
  EXPECT_EQ(0, QueueValidate(QueueImage()));
  const std::string log = StopCapture();
  EXPECT_EQ(gDeleted, (std::vector<uint32_t>{1, 8}));
  EXPECT_EQ(QueueImage()->slots[1].status, kSlotEmpty);
  EXPECT_EQ(QueueImage()->slots[2].status, kSlotFetching);
  EXPECT_EQ(QueueImage()->slots[9].status, kSlotDone);
  EXPECT_NE(log.find("Deleting unknown item (5) from queue position #1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Deleting unknown item (77) from queue position #8\n"), std::string::npos) << log;
}

TEST(QueueDeleter, NoDeleterInstalledFails) {
  QueueSetUnitDeleter(nullptr);
  EXPECT_EQ(-1, QueueDeleteUnit(0));
}

}  // namespace

namespace {

// Tries each version with each size, on both sides of the three record sizes: 6888 for 688-byte
// slots, 7052 for the layout without a version word and 7056 otherwise. Version 324 with 7055
// bytes must load nothing, while version 323 already loads with 6888.
TEST_F(QueueTest, ArbitraryFilesLoadWholeOrNotAtAll) {
  LogSetVerbosity(1);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(2026);
  const uint32_t versions[] = {0, 9, 10, 214, 215, 299, 300, 323, 324, 325, 0xFFFFFFFF};
  const size_t sizes[] = {0, 2, 4, 100, 6887, 6888, 7051, 7052, 7055, 7056, 7057, 9000};
  for (uint32_t version : versions) {
    for (size_t size : sizes) {
      std::vector<uint8_t> raw(size);
      for (uint8_t& b : raw) b = static_cast<uint8_t>(random());
      if (size >= 4) PutU32(raw, 0, version);
      WriteBytes(queueFile_, raw);
      size_t needed = kWorkQueueSize;  // current layout and versions 215 to 299
      if (version <= 9) needed = 7052;
      if ((version >= 10 && version <= 214) || (version >= 300 && version <= 323)) needed = 6888;
      auto q = QueueLoad();
      EXPECT_EQ(q != nullptr, size >= 4 && size >= needed) << version << "/" << size;
      if (q == nullptr) continue;
      // Whatever was read is a whole record: current-layout files as they are, others converted and saved.
      EXPECT_GE(q->version, kQueueCurrentLayoutMin) << version << "/" << size;
      const std::vector<uint8_t> out = ReadBytes(queueFile_);
      // A current-layout file may be longer than the record. The 9000-byte one loads and keeps its
      // size, as it is not rewritten.
      ASSERT_GE(out.size(), kWorkQueueSize) << version << "/" << size;
      WorkQueue fromFile{};
      QueueDecode(out.data(), &fromFile);
      std::vector<uint8_t> a(kWorkQueueSize), b(kWorkQueueSize);
      // Encoded bytes are compared instead of fields, since random bits in the performance
      // fraction may form a NaN, which is unequal even to itself.
      QueueEncode(*q, a.data());
      QueueEncode(fromFile, b.data());
      EXPECT_EQ(a, b) << version << "/" << size;
    }
  }
}

}  // namespace

namespace {

// Readers that must leave the file alone get from a queue file's bytes exactly the image the
// client's own load makes of the file, old layouts converted, and nothing is written.
TEST_F(QueueTest, ImageFromFileBytesMatchesWhatTheLoadMakesOfTheFile) {
  // The seed files lie in the source tree, so QWK_SOURCE_DIR must be set in the environment of the
  // test.
  const std::string seeds = std::string(std::getenv("QWK_SOURCE_DIR")) + "/fuzz/corpus/queue/";
  const struct {
    const char* seed;
    int expected;
  } cases[] = {
      {"current_325", kQueueImageCurrent},
      {"current_324", kQueueImageCurrent},
      {"full_250", kQueueImageConverted},
      // Their words at the current layout's status offsets read as units that the conversion drops.
      {"short_200", kQueueImageEmptied},
      {"short_310", kQueueImageEmptied},
      {"oldest_3", kQueueImageConverted},
      {"current_short_file", kQueueImageUnreadable},
      {"three_bytes", kQueueImageUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const std::vector<uint8_t> bytes = ReadBytes(seeds + c.seed);
    // An empty seed could pass for an unreadable one, so it stops the test here.
    ASSERT_FALSE(bytes.empty());
    WorkQueue image{};
    // The image is made from the bytes in memory before the load runs, because loading an old
    // layout rewrites the file.
    EXPECT_EQ(QueueImageFromFile(bytes.data(), bytes.size(), &image), c.expected);
    WriteBytes(queueFile_, bytes);
    std::string log;
    std::unique_ptr<WorkQueue> loaded = LoadLogged(&log);
    // An emptied queue counts as no queue for the load, just like an unreadable file, so there is
    // no second image to compare.
    if (c.expected == kQueueImageUnreadable || c.expected == kQueueImageEmptied) {
      EXPECT_EQ(loaded, nullptr);
      continue;
    }
    ASSERT_NE(loaded, nullptr) << log;
    // The load saves a converted queue, and every save turns ACTIVE slots into READY.
    if (c.expected == kQueueImageConverted) {
      for (QueueEntry& entry : image.slots) {
        if (entry.status == kSlotActive) entry.status = kSlotReady;
      }
    }
    std::vector<uint8_t> fromBytes(kWorkQueueSize);
    std::vector<uint8_t> fromLoad(kWorkQueueSize);
    QueueEncode(image, fromBytes.data());
    QueueEncode(*loaded, fromLoad.data());
    EXPECT_EQ(fromBytes, fromLoad);
  }
  // The zeros are long enough for a whole record and their first word would pass as index 0 of the
  // oldest layout, yet the result must be unreadable, not an empty queue.
  const std::vector<uint8_t> zeros(kWorkQueueSize, 0);
  WorkQueue image{};
  EXPECT_EQ(QueueImageFromFile(zeros.data(), zeros.size(), &image), kQueueImageUnreadable);
}

}  // namespace
