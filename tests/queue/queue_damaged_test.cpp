// What QueueLoad says about a queue file it cannot use, and keeping such a file aside.

#include <filesystem>
#include <string>

#include "queue_test_support.h"

namespace {

using queue_test::QueueTest;

class QueueDamagedTest : public QueueTest {};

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
         qwktest::WriteFileText(f, std::string(9, '\0'));
       },
       QueueLoadProblem::kDamaged},
      {"valid",
       [](const std::filesystem::path& f, const WorkQueue& q) {
         std::vector<uint8_t> raw(kWorkQueueSize);
         QueueEncode(q, raw.data());
         qwktest::WriteBytes(f, raw);
       },
       QueueLoadProblem::kNone},
  };
  for (const auto& c : cases) {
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
  EXPECT_FALSE(std::filesystem::exists(queueFile_));
  EXPECT_NE(log.find("Kept the damaged work queue (it is too short (6 bytes)) as " + base +
                     "-2; the unit files in "
                     "work/ are left as they are\n"),
            std::string::npos)
      << log;
  std::filesystem::remove(queueFile_);
  EXPECT_EQ(QueueKeepDamaged("gone"), 0) << "a file that has gone leaves nothing to keep";
}

}  // namespace
