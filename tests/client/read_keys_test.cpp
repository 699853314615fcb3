/*
 * Checks what v3ReadKeys returns and stores for a given count and mode by feeding it a real
 * standard input descriptor. ScopedStdin swaps that descriptor for a small file, or closes it, and
 * puts the old one back when it is destroyed. Its file goes into the current directory, so each
 * test enters a TempDir before constructing it.
 */
#include "base/read_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/test_files.h"

namespace {

using qwktest::TempDir;
using qwktest::WriteFileText;

// Puts a file with the given content in place of standard input for the object's lifetime, or closes
// standard input altogether when closed is true.
class ScopedStdin {
 public:
  // The duplicate is taken in the initializer, before the body closes or replaces the descriptor;
  // any later there would be nothing left to restore.
  explicit ScopedStdin(const std::string& content, bool closed = false) : saved_(dup(STDIN_FILENO)) {
    if (closed) {
      close(STDIN_FILENO);
      return;
    }
    WriteFileText("stdin.txt", content);
    int fd = open("stdin.txt", O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  ~ScopedStdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

struct KeysCase {
  const char* input;
  uint64_t count;
  uint32_t mode;
  int64_t result;
  const char* read;
};

class ReadKeysTest : public ::testing::TestWithParam<KeysCase> {
 protected:
  TempDir dir_{TempDir::kEnter};
};

TEST_P(ReadKeysTest, ReadsFromStandardInput) {
  const KeysCase& c = GetParam();
  ScopedStdin input(c.input);
  // Zero-filled and larger than the counts in the table, so whatever was read compares as a
  // terminated string.
  char buffer[16] = {};
  EXPECT_EQ(v3ReadKeys(buffer, c.count, c.mode), c.result);
  EXPECT_STREQ(buffer, c.read);
}

// End of input before the first character gives -1, while a zero count gives 0. For "a\r" in raw
// mode no character follows the carriage return, so it is dropped and the result is 1.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadKeysTest,
    ::testing::Values(KeysCase{"abc", 5, kReadKeysStdin, 3, "abc"},
                      KeysCase{"abc", 2, kReadKeysStdin, 2, "ab"}, KeysCase{"", 1, kReadKeysStdin, -1, ""},
                      KeysCase{"", 1, kReadKeysRaw, -1, ""}, KeysCase{"y", 1, kReadKeysRaw, 1, "y"},
                      // A carriage return is replaced by the next character.
                      KeysCase{"\r\nx", 2, kReadKeysRaw, 2, "\nx"},
                      KeysCase{"a\rb", 2, kReadKeysRaw, 2, "ab"}, KeysCase{"a\r", 3, kReadKeysRaw, 1, "a"},
                      KeysCase{"a\rb", 3, kReadKeysStdin, 3, "a\rb"},
                      // Nothing is read for a zero count or an unknown mode.
                      KeysCase{"abc", 0, kReadKeysStdin, 0, ""}, KeysCase{"abc", 1, 2, 0, ""}));

TEST(ReadKeys, NothingIsBufferedBeyondWhatWasAskedFor) {
  TempDir dir(TempDir::kEnter);
  ScopedStdin input("xyz");
  char first[4] = {};
  char rest[4] = {};
  EXPECT_EQ(v3ReadKeys(first, 1, kReadKeysRaw), 1);
  // Asks for three with two left: had the first call read ahead, "yz" would be missing here.
  EXPECT_EQ(v3ReadKeys(rest, 3, kReadKeysStdin), 2);
  EXPECT_STREQ(first, "x");
  EXPECT_STREQ(rest, "yz");
}

TEST(ReadKeys, ClosedStandardInputEndsAtOnce) {
  TempDir dir(TempDir::kEnter);
  ScopedStdin input("", true);
  char key = 0;
  EXPECT_EQ(v3ReadKeys(&key, 1, kReadKeysRaw), -1);
  // A null buffer gives 0 even with the input closed, so it is told apart from a failed read.
  EXPECT_EQ(v3ReadKeys(nullptr, 1, kReadKeysRaw), 0);
}

}  // namespace
