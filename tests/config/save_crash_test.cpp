// A process killed at any moment while it saves client.cfg leaves either the old or the new file.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include "config/config_store.h"
#include "config_test_util.h"
#include "gtest/gtest.h"

namespace {

using config_test::ConfigDirTest;
using qwktest::ReadFileText;

// Kills to try; each lands at a different moment of the child's endless saving.
constexpr int kKillRounds = 150;
// Distinct contents the child cycles through, of different lengths.
constexpr int kVariants = 4;

std::string ValueFor(int variant) {
  return std::string(static_cast<size_t>(1 + variant * 3000), 'a' + variant);
}

std::string FileFor(int variant) { return "[settings]\nusername=u\npayload=" + ValueFor(variant) + "\n\n"; }

// The child: saves the variants in turn for ever, reporting once after its first save.
[[noreturn]] void SaveForever(int readyFd) {
  ConfigStore store{};
  v3ConfigSet(&store, "settings", "username", "u");
  bool reported = false;
  for (int i = 0;; i = (i + 1) % kVariants) {
    v3ConfigSet(&store, "settings", "payload", ValueFor(i).c_str());
    v3ConfigSave(&store, kClientConfigFileName);
    if (!reported) {
      char byte = 1;
      if (write(readyFd, &byte, 1) != 1) _exit(2);
      reported = true;
    }
  }
}

class SaveCrashTest : public ConfigDirTest {};

TEST_F(SaveCrashTest, KilledSaverLeavesAWholeFile) {
  std::set<std::string> whole;
  for (int i = 0; i < kVariants; ++i) whole.insert(FileFor(i));
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(0, 3000);
  int lengthsSeen[kVariants] = {};

  for (int round = 0; round < kKillRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      SaveForever(fds[1]);
    }
    close(fds[1]);
    char byte = 0;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    close(fds[0]);
    usleep(static_cast<useconds_t>(pause(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string content = ReadFileText(kClientConfigFileName);
    ASSERT_EQ(whole.count(content), 1u)
        << "round " << round << ": torn file of " << content.size() << " bytes";
    for (int i = 0; i < kVariants; ++i) {
      if (content == FileFor(i)) ++lengthsSeen[i];
    }
    ConfigStore check{};
    EXPECT_EQ(v3ConfigLoad(&check, kClientConfigFileName), 0);
    v3ConfigClear(&check);
  }
  int variantsSeen = 0;
  for (int seen : lengthsSeen) variantsSeen += seen > 0 ? 1 : 0;
  // The kills landed at different moments: more than one version was found.
  EXPECT_GT(variantsSeen, 1);
}

}  // namespace
