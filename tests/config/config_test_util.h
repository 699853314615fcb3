#pragma once

// Shared scaffolding of the configuration tests: a fresh temporary directory as the current
// directory with the registry store under it, and standard input and output redirected through
// pipes and files.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/client_settings.h"
#include "config/config_store.h"
#include "gtest/gtest.h"
#include "log/log.h"
#include "support/test_files.h"

namespace config_test {

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs each test in a fresh temporary directory (the client's directory), with QWK_REGISTRY_DIR
// pointing below it, the settings and the client.cfg store emptied.
class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tempDir_.ok());
    registry_ = dir_ + "/registry";
    setenv("QWK_REGISTRY_DIR", registry_.c_str(), 1);
    Settings() = ClientSettings{};
    Settings().clientSubtype = kSubtypeConsole;
    v3ConfigClear(&ClientConfig());
    LogSetVerbosity(kVerbosityDefault);
  }

  void TearDown() override {
    v3ConfigClear(&ClientConfig());
    Settings() = ClientSettings{};
    unsetenv("QWK_REGISTRY_DIR");
  }

  std::string Config() const { return qwktest::ReadFileText(dir_ + "/client.cfg"); }
  void SetConfig(const std::string& text) const { qwktest::WriteFileText(dir_ + "/client.cfg", text); }

  // The directory is the current one from the fixture's construction until its destruction.
  qwktest::TempDir tempDir_{qwktest::TempDir::kEnter};
  const std::string dir_ = tempDir_.path();
  std::string registry_;
};

// Keeps standard input's descriptor for a test that replaces it, and gives it back afterwards. When
// the test program runs with standard input closed, a placeholder holds descriptor 0 meanwhile, so
// that descriptors the test opens never land on it.
class StdinSaver {
 public:
  StdinSaver() {
    saved_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    if (saved_ < 0) {
      int placeholder = open("/dev/null", O_RDONLY);
      if (placeholder > STDIN_FILENO) {
        dup2(placeholder, STDIN_FILENO);
        close(placeholder);
      }
    }
  }
  ~StdinSaver() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    } else {
      close(STDIN_FILENO);
    }
  }
  StdinSaver(const StdinSaver&) = delete;
  StdinSaver& operator=(const StdinSaver&) = delete;

 private:
  int saved_ = -1;
};

// Replaces standard input with a pipe holding text, then end of input; restores it on destruction.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& text) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Answers are small; they fit in the pipe's buffer, so the write never blocks.
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }

 private:
  StdinSaver saver_;
};

// Captures standard output (questions and the log's console echo) into a file.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    char pattern[] = "/tmp/qwk-stdout-XXXXXX";
    fd_ = mkstemp(pattern);
    path_ = pattern;
    saved_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutCapture() {
    Stop();
    unlink(path_.c_str());
  }
  std::string Stop() {
    if (saved_ >= 0) {
      fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      close(fd_);
      saved_ = -1;
      text_ = qwktest::ReadFileText(path_);
    }
    return text_;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
  std::string text_;
};

}  // namespace config_test
