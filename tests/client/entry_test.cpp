#include "client/entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/fake_env.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "queue/unit_deleter.h"
#include "queue/work_queue.h"
#include "support/test_files.h"

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

// A configuration that loads without any server: the user ID is stored and the servers are
// loopback ports where nothing listens.
constexpr const char* kCompleteConfig =
    "[settings]\nusername=Tester\nteam=7\nasknet=no\nmachineid=1\nuserid=1A2B3C4D\n"
    "[servers]\nprimary=127.0.0.1:1\nsecondary=127.0.0.1:1\n";

class ClientStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogClose();
    LogSetConsoleEcho(false);
    setenv("QWK_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    Settings().localConfig = true;  // start-up clears it unless -local is given
    Settings().clientSubtype = 0;
    WriteFileText("client.cfg", kCompleteConfig);
  }
  void TearDown() override {
    LogClose();
    QueueSetUnitDeleter(nullptr);
    unsetenv("QWK_REGISTRY_DIR");
    Settings().localConfig = false;
  }

  // Runs start-up with the words, its console output kept in console_.
  int startup(std::vector<const char*> words) {
    words.insert(words.begin(), "qwk3");
    testing::internal::CaptureStdout();
    const int result = ClientStartup(static_cast<int>(words.size()), words.data(), &run_);
    console_ = testing::internal::GetCapturedStdout();
    LogClose();
    return result;
  }

  // Start-up in a death test's child, with standard input at its end: ends with 0 when start-up
  // returns.
  [[noreturn]] void StartupThenExit(std::vector<const char*> words) {
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::exit(3);
    words.insert(words.begin(), "qwk3");
    ClientStartup(static_cast<int>(words.size()), words.data(), &run_);
    std::exit(0);
  }

  TempDir dir_{TempDir::kEnter};
  ClientRun run_{kModeNormal, 0, 0};
  std::string console_;
};

TEST_F(ClientStartupTest, WithoutArgumentsTheLogHasNoArgumentLine) {
  ASSERT_EQ(startup({}), 0);
  EXPECT_EQ(Settings().clientSubtype, 2u);
  EXPECT_FALSE(Settings().localConfig);
  // No work directory is named in the (empty) registry store.
  EXPECT_NE(console_.find("No directory settings found in registry. Using current directory...\n"),
            std::string::npos);
  const std::string log = ReadFileText("QWKlog.txt");
  EXPECT_NE(log.find("# Console Edition #"), std::string::npos);
  EXPECT_EQ(log.find("Arguments"), std::string::npos);
  // Default builds trust the development signing key, and say so.
  EXPECT_NE(log.find("trusts the DEVELOPMENT core-signing key"), std::string::npos);
  EXPECT_EQ(run_.mode, kModeNormal);
}

TEST_F(ClientStartupTest, ArgumentsFollowTheBannerAsRawLines) {
  ASSERT_EQ(startup({"-local", "-send", "all"}), 0);
  EXPECT_TRUE(Settings().localConfig);
  EXPECT_EQ(console_.find("No directory settings"), std::string::npos);
  EXPECT_EQ(run_.mode, kModeSend);
  const std::string log = ReadFileText("QWKlog.txt");
  const std::string rules = std::string(79, '#') + "\r\n" + std::string(79, '#') + "\r\n\r\n";
  EXPECT_NE(log.find(rules + "Arguments: -local -send all \r\n\r\n"), std::string::npos) << log;
}

TEST_F(ClientStartupTest, AFirstStartMakesTheWorkDirectoryQueueAndStatusPage) {
  ASSERT_EQ(startup({"-local"}), 0);
  EXPECT_TRUE(std::filesystem::is_directory("work"));
  EXPECT_EQ(std::filesystem::file_size("queue.dat"), kWorkQueueSize);
  EXPECT_NE(ReadFileText("MyQuillwork.html").find("Tester"), std::string::npos);
  ASSERT_NE(QueueImage(), nullptr);
  EXPECT_EQ(QueueImage()->version, kQueueVersion);
  const std::string log = ReadFileText("QWKlog.txt");
  EXPECT_NE(log.find("Work directory not found. Creating...\r\n"), std::string::npos);
  EXPECT_NE(log.find("Could not open work queue, generating new queue...\r\n"), std::string::npos);
}

TEST_F(ClientStartupTest, OnlyAMissingOrEmptyStatusPageIsRewritten) {
  WriteFileText("MyQuillwork.html", "");
  ASSERT_EQ(startup({"-local"}), 0);
  EXPECT_NE(ReadFileText("MyQuillwork.html").find("Tester"), std::string::npos);

  WriteFileText("MyQuillwork.html", "the user's own page");
  ASSERT_EQ(startup({"-local"}), 0);
  EXPECT_EQ(ReadFileText("MyQuillwork.html"), "the user's own page");
}

TEST_F(ClientStartupTest, SlotsWithAnUnknownStatusAreDeletedAtStartUp) {
  {
    std::filesystem::create_directory("work");
    std::unique_ptr<WorkQueue> queue = QueueCreate();
    ASSERT_TRUE(queue);
    queue->slots[4].status = 9;
    queue->slots[6].status = kSlotReady;
    ASSERT_EQ(QueueSave(queue.get()), 0);
  }
  ASSERT_EQ(startup({"-local"}), 0);
  EXPECT_EQ(QueueImage()->slots[4].status, kSlotEmpty);
  EXPECT_EQ(QueueImage()->slots[6].status, kSlotReady);
}

// A configuration as the dialogue leaves it (every key the loader would otherwise add is there),
// without a user ID, whose servers and proxy are loopback ports where nothing listens: the ID
// cannot be had.
constexpr const char* kConfigWithoutId =
    "[settings]\nusername=Tester\nteam=7\nasknet=yes\nmachineid=3\n"
    "[http]\nactive=yes\nhost=127.0.0.1\nport=1\nusereg=no\nusepasswd=yes\nproxy_name=proxyuser\n"
    "proxy_passwd=proxysecret\n"
    "[servers]\nprimary=127.0.0.1:1\nsecondary=127.0.0.1:1\n";

// In service mode a client.cfg whose settings cannot be completed is left as it is: no defaults over
// it, no dialogue on a console nobody watches; the client says why and ends with a failure. The
// back-off between the ID requests passes on a fake clock.
TEST_F(ClientStartupTest, InServiceModeAConfigurationWithoutObtainableIdIsLeftAlone) {
  WriteFileText("client.cfg", kConfigWithoutId);
  FakeEnv env;
  ScopedEnv scoped(&env);
  EXPECT_EXIT(StartupThenExit({"-local", "-service"}), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(ReadFileText("client.cfg"), kConfigWithoutId);
  const std::string log = ReadFileText("QWKlog.txt");
  EXPECT_NE(log.find("+ Could not get ID from server. Retrying..."), std::string::npos) << log;
  EXPECT_NE(log.find("Fatal: no user ID in client.cfg: the assignment servers could not be reached; "
                     "client.cfg is left as it is\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Configuring Quillwork"), std::string::npos) << log;
}

// By hand the same start-up still falls back to the defaults and the dialogue, which here meets the
// end of its input.
TEST_F(ClientStartupTest, ByHandAConfigurationWithoutObtainableIdStillRunsTheDialogue) {
  WriteFileText("client.cfg", kConfigWithoutId);
  FakeEnv env;
  ScopedEnv scoped(&env);
  EXPECT_EXIT(StartupThenExit({"-local"}), ::testing::ExitedWithCode(255), "");
  EXPECT_NE(ReadFileText("QWKlog.txt").find("Configuring Quillwork"), std::string::npos);
  EXPECT_NE(ReadFileText("client.cfg"), kConfigWithoutId);
}

}  // namespace
