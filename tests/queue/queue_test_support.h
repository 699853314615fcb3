#pragma once

// Shared set-up of the queue tests: a fresh directory holding the queue file, a fake clock, the log
// echoed to the console so that tests can read what was logged, and helpers for crafting files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/fake_env.h"
#include "log/log.h"
#include "queue/unit_deleter.h"
#include "queue/work_queue.h"
#include "support/test_files.h"

namespace queue_test {

// Noon of 2026-03-05 as a v3Time (whole seconds since 2000-01-01).
inline constexpr int64_t kMarch5Noon = 826027200;

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  v3Load32LE(&v, bytes.data() + offset);
  return v;
}

inline void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
  v3Store32LE(bytes.data() + offset, v);
}

// Fills n bytes at offset with a pattern that differs per offset, so that misplaced bytes show.
inline void Pattern(std::vector<uint8_t>& bytes, size_t offset, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) bytes[offset + i] = static_cast<uint8_t>(seed + i * 7);
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    queueFile_ = dir_ / "queue.dat";
    QueueSetFilePath(queueFile_.c_str());
    QueueSetUnitDeleter(nullptr);
    QueueSetRunningSlot(kNoRunningSlot);
    LogSetConsoleEcho(true);
    LogSetVerbosity(9);
    env_.SetNow(v3TimeFromSeconds(kMarch5Noon));
  }
  void TearDown() override {
    if (capturing_) testing::internal::GetCapturedStdout();
    QueueSetImage(nullptr);
    QueueSetUnitDeleter(nullptr);
    QueueSetRunningSlot(kNoRunningSlot);
    QueueSetFilePath(nullptr);
    LogSetVerbosity(kVerbosityDefault);
  }

  void StartCapture() {
    testing::internal::CaptureStdout();
    capturing_ = true;
  }
  std::string StopCapture() {
    capturing_ = false;
    return testing::internal::GetCapturedStdout();
  }
  // QueueLoad with what it logged in *log.
  std::unique_ptr<WorkQueue> LoadLogged(std::string* log) {
    StartCapture();
    auto queue = QueueLoad();
    *log = StopCapture();
    return queue;
  }
  // Writes q to the queue file as it lies on disk and returns those bytes.
  std::vector<uint8_t> WriteQueueFile(const WorkQueue& q) {
    std::vector<uint8_t> raw(kWorkQueueSize);
    QueueEncode(q, raw.data());
    qwktest::WriteBytes(queueFile_, raw);
    return raw;
  }

  qwktest::TempDir dir_{qwktest::TempDir::kEnter};
  std::filesystem::path queueFile_;
  FakeEnv env_;
  ScopedEnv scopedEnv_{&env_};
  bool capturing_ = false;
};

}  // namespace queue_test
