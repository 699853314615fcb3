#include "log/save_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log/log.h"
#include "support/test_files.h"

namespace {

// A full disk stops the log file, never the console.
TEST(SaveReport, TheConsoleGetsTheLineWhenTheLogFileCannotTakeIt) {
  qwktest::TempDir dir(qwktest::TempDir::kEnter);
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  ASSERT_EQ(::symlink("/dev/full", "QWKlog.txt"), 0);
  LogSetVerbosity(kVerbosityDefault);
  LogOpen();
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  LogSaveOutcome("queue.dat", kFileErrNoSpace, SaveMethod::kReplaced);
  const std::string console = testing::internal::GetCapturedStdout();
  LogSetConsoleEcho(false);
  LogClose();
  LogSaveOutcome("queue.dat", kFileOk, SaveMethod::kReplaced);  // nothing owed for other tests
  EXPECT_NE(console.find("- Could not save queue.dat: disk full\n"), std::string::npos) << console;
  EXPECT_FALSE(std::filesystem::exists("QWKlog2.txt")) << "the log went elsewhere, not into the full device";
}

}  // namespace
