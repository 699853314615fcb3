// What QueueLoad says about a queue file it cannot use, and keeping such a file aside.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "queue_test_support.h"

namespace {

using queue_test::QueueTest;

class QueueDamagedTest : public QueueTest {};

// Every case prepares the same path in its own way, then checks two answers that must agree: the
// load gives a queue exactly when the reported problem is kNone.
TEST_F(QueueDamagedTest, TheLoadSaysWhyItGaveNothing) {
  WorkQueue valid{};
  valid.version = kQueueVersion;
  const struct {
    const char* name;
    void (*prepare)(const std::filesystem::path& file, const WorkQueue& valid);
    QueueLoadProblem problem;
  } cases[] = {
      {"missing", [](const std::filesystem::path&, const WorkQueue&) {}, QueueLoadProblem::kMissing},
      {"directory",
       [](const std::filesystem::path& f, const WorkQueue&) { std::filesystem::create_directory(f); },
       QueueLoadProblem::kNotAFile},
      {"empty", [](const std::filesystem::path& f, const WorkQueue&) { qwktest::WriteFileText(f, ""); },
       QueueLoadProblem::kDamaged},
      {"zeros",
       [](const std::filesystem::path& f, const WorkQueue&) {
         // The count constructor is needed to write nine real zero bytes. A "\0" literal would end
         // at its first byte and give an empty text, which repeats the case above.
         qwktest::WriteFileText(f, std::string(9, '\0'));
       },
       QueueLoadProblem::kDamaged},
      {"valid",
       [](const std::filesystem::path& f, const WorkQueue& q) {
         // QueueEncode writes through a bare pointer, so the buffer must already have its full
         // kWorkQueueSize bytes.
         std::vector<uint8_t> raw(kWorkQueueSize);
         QueueEncode(q, raw.data());
         qwktest::WriteBytes(f, raw);
       },
       QueueLoadProblem::kNone},
  };
  for (const auto& c : cases) {
    // The directory case leaves a directory at this path. remove_all clears that as well as a
    // plain file, so the next case can write its file and the missing case really starts with
    // nothing.
    std::filesystem::remove_all(queueFile_);
    c.prepare(queueFile_, valid);
    QueueLoadReport report;
    std::string log;
    StartCapture();
    const bool loaded = QueueLoad(&report) != nullptr;
    log = StopCapture();
    EXPECT_EQ(loaded, c.problem == QueueLoadProblem::kNone) << c.name;
    EXPECT_EQ(report.problem, c.problem) << c.name;
  }
}

// Two files are kept within one second of the fixed clock. The second must get a name of its own,
// with "-2" added, instead of overwriting the first.
TEST_F(QueueDamagedTest, KeepingNeverReplacesAnEarlierKeptFile) {
  qwktest::WriteFileText(queueFile_, "first");
  ASSERT_EQ(QueueKeepDamaged("it is too short (5 bytes)"), 0);
  qwktest::WriteFileText(queueFile_, "second");
  StartCapture();
  ASSERT_EQ(QueueKeepDamaged("it is too short (6 bytes)"), 0);
  const std::string log = StopCapture();
  // The fixed clock names both the same second.
  const std::string base = queueFile_.string() + ".damaged-20260305-120000";
  EXPECT_EQ(qwktest::ReadFileText(base), "first");
  EXPECT_EQ(qwktest::ReadFileText(base + "-2"), "second");
  // Keeping moves the file away, so no queue file is left at the old name.
  EXPECT_FALSE(std::filesystem::exists(queueFile_));
  EXPECT_NE(log.find("Kept the damaged work queue (it is too short (6 bytes)) as " + base + "-2\n"),
            std::string::npos)
      << log;
  // The file has already been moved, and removing an absent file is no error. This only makes sure
  // that the last call finds nothing, which must count as success and not as a failure to keep.
  std::filesystem::remove(queueFile_);
  EXPECT_EQ(QueueKeepDamaged("gone"), 0) << "a file that has gone leaves nothing to keep";
}

TEST_F(QueueDamagedTest, AKeptQueueTakesItsWorkDirectoryWithItWhole) {
  // The kept queue still names its units' files: a new queue fetching into the same slots must find
  // none of them.
  const std::filesystem::path work = dir_ / "work";
  // The second round repeats the same names in the same second, so the directory has to step aside
  // to "-2" just as the queue file does.
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    // The round before moved the whole directory away, so it is built again here. The nested sub
    // directory shows that the move takes the full tree and not just the files at the top.
    std::filesystem::create_directories(work / "sub");
    qwktest::WriteFileText(work / "wudata_01.dat", std::string("unit data of the ") + round + " queue");
    qwktest::WriteFileText(work / "sub" / "checkpoint", round);
    qwktest::WriteFileText(queueFile_, round);
    StartCapture();
    ASSERT_EQ(QueueKeepDamaged("it is too short"), 0);
    const std::string log = StopCapture();
    // The fixed clock names both rounds the same second.
    const std::string suffix = std::string("20260305-120000") + (std::string(round) == "first" ? "" : "-2");
    // The queue file and its work directory must end with the same suffix. In round two both carry
    // "20260305-120000-2", which is how a kept queue can be matched with its unit files.
    const std::filesystem::path keptWork = dir_ / ("work.damaged-" + suffix);
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_EQ(qwktest::ReadFileText(keptWork / "wudata_01.dat"),
              std::string("unit data of the ") + round + " queue");
    EXPECT_EQ(qwktest::ReadFileText(keptWork / "sub" / "checkpoint"), round);
    EXPECT_EQ(qwktest::ReadFileText(queueFile_.string() + ".damaged-" + suffix), round);
    EXPECT_NE(log.find("Kept the damaged work queue (it is too short) as " + queueFile_.string() +
                       ".damaged-" + suffix + "; its unit files moved from " + work.string() + "/ to " +
                       keptWork.string() + "/\n"),
              std::string::npos)
        << log;
  }
}

// A queue with a finished and a ready unit away from slot 0, as the client writes it.
std::vector<uint8_t> QueueWithTwoUnits(uint32_t version) {
  WorkQueue q{};
  // The queue is encoded as a normal current one, and only then are the first four bytes
  // overwritten with the wanted version. The slots therefore keep the current layout whatever the
  // version claims, which is what makes a conversion by that version lose both units.
  q.version = kQueueVersion;
  q.current = 5;
  q.slots[3].status = kSlotDone;
  q.slots[3].reply.coreNumber = 0xA0;
  q.slots[5].status = kSlotReady;
  q.slots[5].reply.coreNumber = 0xA0;
  std::vector<uint8_t> raw(kWorkQueueSize);
  QueueEncode(q, raw.data());
  queue_test::PutU32(raw, 0, version);
  return raw;
}

// A file of the layout before deadlines (688-byte slots) with a ready unit in slot 2.
std::vector<uint8_t> ShortLayoutWithAUnit() {
  constexpr size_t kShortSlot = 688;
  // The layout is a version word, a current-slot word and then the slots without a gap: 8 + 10 *
  // 688 = 6888 bytes. Nothing follows the last slot.
  std::vector<uint8_t> raw(8 + kQueueSlotCount * kShortSlot);
  queue_test::PutU32(raw, 0, 310);
  queue_test::PutU32(raw, 4, 2);
  // The status is the first word of a slot, so the one for slot 2 sits at 8 + 2 * 688 = 1384.
  queue_test::PutU32(raw, 8 + kShortSlot * 2, kSlotReady);
  return raw;
}

// The names beside the queue file that begin with its name + infix.
std::vector<std::filesystem::path> KeptBeside(const std::filesystem::path& queueFile,
                                              const std::string& infix) {
  // The order of a directory iteration is unspecified, so callers should check the number of names
  // before they use the first one.
  std::vector<std::filesystem::path> kept;
  const std::string prefix = queueFile.filename().string() + infix;
  for (const auto& entry : std::filesystem::directory_iterator(queueFile.parent_path())) {
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test
    // that doesn't scan the rest.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) kept.push_back(entry.path());
  }
  return kept;
}

// The copy is demanded for both outcomes: when the conversion succeeds and a queue is returned,
// and when it would empty the queue and the load refuses it.
TEST_F(QueueDamagedTest, AFileIsKeptByteForByteBeforeItsConversionAndAConversionThatDropsEveryUnitIsDamage) {
  // QWK_SOURCE_DIR has to be set in the environment, because a std::string can't be built from the
  // null pointer getenv returns for an unset name.
  const std::string seeds = std::string(std::getenv("QWK_SOURCE_DIR")) + "/fuzz/corpus/queue/";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int image;  // what the shared decoder makes of the bytes
  } cases[] = {
      {"an old layout", qwktest::ReadBytes(seeds + "full_250"), kQueueImageConverted},
      {"an old short layout with a unit", ShortLayoutWithAUnit(), kQueueImageConverted},
      {"version 325 flipped to 321", QueueWithTwoUnits(321), kQueueImageEmptied},
      {"version 325 flipped to 69", QueueWithTwoUnits(69), kQueueImageEmptied},
      {"version 325 flipped to 5", QueueWithTwoUnits(5), kQueueImageEmptied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The infix "." matches the copies of either kind but not queue.dat itself. With the clock
    // fixed, a copy left by the case before would break the count of one and push the new copy to
    // another name.
    for (const auto& p : KeptBeside(queueFile_, ".")) std::filesystem::remove(p);
    // Without bytes the case would test an empty file and not a conversion.
    ASSERT_FALSE(c.bytes.empty());
    WorkQueue image{};
    // The decoder is asked directly first, so a wrong result of the load below can be told apart
    // from a wrong verdict on the bytes.
    EXPECT_EQ(QueueImageFromFile(c.bytes.data(), c.bytes.size(), &image), c.image);
    qwktest::WriteBytes(queueFile_, c.bytes);
    QueueLoadReport report;
    std::string log;
    StartCapture();
    const bool loaded = QueueLoad(&report) != nullptr;
    log = StopCapture();
    EXPECT_EQ(loaded, c.image == kQueueImageConverted) << log;
    if (c.image == kQueueImageEmptied) {
      EXPECT_EQ(report.problem, QueueLoadProblem::kDamaged);
      EXPECT_EQ(report.reason, "its conversion would drop every unit it holds");
    }
    const std::vector<std::filesystem::path> copies = KeptBeside(queueFile_, ".pre-conversion-");
    ASSERT_EQ(copies.size(), 1u) << log;
    EXPECT_EQ(copies[0].filename().string(), "queue.dat.pre-conversion-20260305-120000");
    EXPECT_EQ(qwktest::ReadBytes(copies[0]), c.bytes)
        << "the copy differs from the file before its conversion";
    EXPECT_NE(log.find("Kept the work queue as it was before its conversion as " + copies[0].string() + "\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(KeptBeside(queueFile_, ".damaged-").empty()) << "keeping a damaged file is start-up's part";
  }
}

// Loading accepts such a file and QueueValidate does the deleting, so it is QueueValidate that
// must put the copy aside first.
TEST_F(QueueDamagedTest, SlotsOfUnknownStatusAreDeletedOnlyOnceACopyIsKept) {
  std::vector<uint8_t> noise(kWorkQueueSize);
  // Each byte falls between 0xF9 and 0xFF: index 5 gives 0xFF - 5 = 0xFA, and index 13 gives 0xFF
  // - 6 = 0xF9. Every status word is thus a huge number.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(0xFF - (i % 3 == 0 ? 0 : i % 7));
  // Slot 2 begins after the 8 header bytes and two entries. Giving it a known status leaves nine
  // unknown slots out of ten.
  queue_test::PutU32(noise, 8 + kQueueEntrySize * 2, kSlotDone);  // one slot still reads as a unit
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t unknownSlots;
  } cases[] = {
      {"all 0xFF", std::vector<uint8_t>(kWorkQueueSize, 0xFF), 10},
      {"noise with one finished unit", noise, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : KeptBeside(queueFile_, ".")) std::filesystem::remove(p);
    qwktest::WriteBytes(queueFile_, c.bytes);
    std::string log;
    std::unique_ptr<WorkQueue> queue = LoadLogged(&log);
    ASSERT_NE(queue, nullptr) << log;
    StartCapture();
    EXPECT_EQ(QueueValidate(queue.get()), 0);
    log = StopCapture();
    EXPECT_EQ(qwktest::CountOf(log, "Deleting unknown item"), c.unknownSlots) << log;
    const std::vector<std::filesystem::path> copies = KeptBeside(queueFile_, ".damaged-");
    ASSERT_EQ(copies.size(), 1u) << log;
    // The copy must hold the bytes as they were before any slot was cleared.
    EXPECT_EQ(qwktest::ReadBytes(copies[0]), c.bytes);
    const size_t keptAt =
        log.find("Kept a copy of the damaged work queue (it has slots of unknown status) as " +
                 copies[0].string() + "\n");
    EXPECT_NE(keptAt, std::string::npos) << log;
    // Both texts come from one captured log, so the smaller offset is the earlier event.
    EXPECT_LT(keptAt, log.find("Deleting unknown item")) << "the copy comes first";
  }
}

}  // namespace
