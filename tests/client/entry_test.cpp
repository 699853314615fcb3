#include "client/entry.h"

#include <gtest/gtest.h>

#include <string>

#include "client/client_run.h"
#include "config/client_settings.h"
#include "log/log.h"
#include "log/log_test_support.h"

namespace {

class ClientStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogClose();
    LogSetConsoleEcho(false);
    Settings().localConfig = true;  // start-up clears it unless -local is given
    Settings().clientSubtype = 0;
  }
  void TearDown() override {
    LogClose();
    Settings().localConfig = false;
  }
  ScopedTempDir dir_;
};

TEST_F(ClientStartupTest, WithoutArgumentsTheLogHasNoArgumentLine) {
  const char* argv[] = {"qwk3"};
  ClientRun run{kModeNormal, 0, 0};
  ASSERT_EQ(ClientStartup(1, argv, &run), 0);
  LogClose();
  EXPECT_EQ(Settings().clientSubtype, 2u);
  EXPECT_FALSE(Settings().localConfig);
  const std::string log = ReadFileText("QWKlog.txt");
  EXPECT_NE(log.find("# Console Edition #"), std::string::npos);
  EXPECT_EQ(log.find("Arguments"), std::string::npos);
  EXPECT_EQ(run.mode, kModeNormal);
}

TEST_F(ClientStartupTest, ArgumentsFollowTheBannerAsRawLines) {
  const char* argv[] = {"qwk3", "-local", "-send", "all"};
  ClientRun run{kModeNormal, 0, 0};
  testing::internal::CaptureStdout();
  ASSERT_EQ(ClientStartup(4, argv, &run), 0);
  testing::internal::GetCapturedStdout();
  LogClose();
  EXPECT_TRUE(Settings().localConfig);
  EXPECT_EQ(run.mode, kModeSend);
  const std::string log = ReadFileText("QWKlog.txt");
  const std::string rules = std::string(79, '#') + "\r\n" + std::string(79, '#') + "\r\n\r\n";
  EXPECT_NE(log.find(rules + "Arguments: -local -send all \r\n\r\n"), std::string::npos) << log;
}

}  // namespace
