#include "base/read_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "config_test_util.h"
#include "gtest/gtest.h"

namespace {

using config_test::StdinFeed;

TEST(ReadLine, ReadsLinesFromAPipe) {
  StdinFeed feed("first\n\n" + std::string(100, 'x') + "\nlast");
  char buffer[64];
  EXPECT_EQ(v3ReadLine(buffer, sizeof buffer, kReadLineEcho), 5);
  EXPECT_STREQ(buffer, "first");
  EXPECT_EQ(v3ReadLine(buffer, sizeof buffer, kReadLineEcho), 0);
  EXPECT_STREQ(buffer, "");
  // A longer line keeps 63 characters; the rest of it is dropped, not left for the next read.
  EXPECT_EQ(v3ReadLine(buffer, sizeof buffer, kReadLineNoEcho), 63);
  EXPECT_EQ(std::string(buffer), std::string(63, 'x'));
  // A last line without a line feed still counts.
  EXPECT_EQ(v3ReadLine(buffer, sizeof buffer, kReadLineEcho), 4);
  EXPECT_STREQ(buffer, "last");
  EXPECT_EQ(v3ReadLine(buffer, sizeof buffer, kReadLineEcho), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(v3ReadLine(buffer, sizeof buffer, kReadLineNoEcho), -1);
}

TEST(ReadLine, RefusesMissingBufferWithoutReading) {
  StdinFeed feed("kept\n");
  char buffer[8] = "z";
  EXPECT_EQ(v3ReadLine(nullptr, 8, kReadLineEcho), 0);
  EXPECT_EQ(v3ReadLine(buffer, 0, kReadLineEcho), 0);
  EXPECT_STREQ(buffer, "z");
  EXPECT_EQ(v3ReadLine(buffer, 1, kReadLineEcho), 0);  // room only for the terminator
  EXPECT_STREQ(buffer, "");
}

// Drives the reader through a pseudo-terminal: what the terminal echoes shows up on its master side.
class TerminalReadLine : public ::testing::Test {
 protected:
  void SetUp() override {
    saver_ = std::make_unique<config_test::StdinSaver>();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dup2(slave_, STDIN_FILENO), STDIN_FILENO);
  }
  void TearDown() override {
    saver_.reset();
    close(slave_);
    close(master_);
  }
  bool EchoOn() {
    struct termios t;
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // Everything the terminal has sent back so far (no waiting beyond what is already there).
  std::string Drain() {
    std::string out;
    char buffer[256];
    struct pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // Reads one line on a second thread; the line is typed once the reader has set the terminal up
  // (echo off for mode 1), so that nothing is echoed before.
  std::string TypeAndRead(uint32_t mode, const std::string& typed, int64_t* result) {
    char buffer[64] = {};
    std::thread reader([&] { *result = v3ReadLine(buffer, sizeof buffer, mode); });
    if (mode == kReadLineNoEcho) {
      while (EchoOn()) std::this_thread::yield();
    }
    EXPECT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    reader.join();
    return buffer;
  }
  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<config_test::StdinSaver> saver_;
};

TEST_F(TerminalReadLine, NoEchoModeHidesThePassword) {
  ASSERT_TRUE(EchoOn());
  int64_t result = 0;
  EXPECT_EQ(TypeAndRead(kReadLineNoEcho, "s3cret\n", &result), "s3cret");
  EXPECT_EQ(result, 6);
  EXPECT_EQ(Drain().find("s3cret"), std::string::npos);
  EXPECT_TRUE(EchoOn());  // restored afterwards
}

TEST_F(TerminalReadLine, EchoModeEchoes) {
  int64_t result = 0;
  EXPECT_EQ(TypeAndRead(kReadLineEcho, "visible\n", &result), "visible");
  EXPECT_EQ(result, 7);
  EXPECT_NE(Drain().find("visible"), std::string::npos);
}

}  // namespace
