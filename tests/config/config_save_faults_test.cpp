// Saving client.cfg when the power fails or when no new file may be created in its directory.

#include <string>

#include "base/fault_file_backend.h"
#include "base/file_backend.h"
#include "config_test_util.h"
#include "support/power_cut.h"

namespace {

using config_test::ConfigDirTest;
using Op = FaultFileBackend::Op;

class ConfigSaveFaultsTest : public ConfigDirTest {};

TEST_F(ConfigSaveFaultsTest, PowerCutAtAnyPointLeavesTheOldOrTheNewFile) {
  // The old text is longer than the new one, so a half-finished overwrite would show up as a
  // mixture of both.
  const std::string before = "[settings]\nusername=a-rather-long-name\nteam=12\n\n";
  const std::string after = "[settings]\nusername=b\nteam=12\n\n";
  qwktest::PowerCutSweep sweep = qwktest::SweepPowerCuts(kClientConfigFileName, before, after, [] {
    // Built from nothing in each run, so every save writes exactly the text in after.
    ConfigStore store{};
    v3ConfigSet(&store, "settings", "username", "b");
    v3ConfigSet(&store, "settings", "team", "12");
    return v3ConfigSave(&store, kClientConfigFileName);
  });
  EXPECT_TRUE(sweep.finished);
  EXPECT_GE(sweep.cutPoints, 8);
  for (const std::string& fault : sweep.faults) ADD_FAILURE() << fault;
}

TEST_F(ConfigSaveFaultsTest, WhereNoFileMayBeCreatedSavesGoInPlaceAndSaySoOnce) {
  const std::string cfg = dir_ + "/client.cfg";
  FaultFileBackend backend;
  // The file exists before the failure is set up: overwriting it stays possible, creating a new
  // one beside it does not.
  backend.PutDurable(cfg, "[settings]\nusername=a-rather-long-name\n\n");
  ScopedFileBackend scoped(&backend);
  backend.Fail(Op::kOpenFresh, SysResult::kAccessDenied);
  LogSetConsoleEcho(true);
  ConfigStore store{};
  testing::internal::CaptureStdout();
  v3ConfigSet(&store, "settings", "username", "b");
  EXPECT_EQ(v3ConfigSave(&store, cfg.c_str()), 0);
  // The second save must store its value like the first, but without repeating the message.
  v3ConfigSet(&store, "settings", "username", "c");
  EXPECT_EQ(v3ConfigSave(&store, cfg.c_str()), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  LogSetConsoleEcho(false);
  // Even saves made in place must have reached the disk by the time they return, so the last value
  // outlives a power cut.
  EXPECT_EQ(backend.AfterPowerCut(cfg), "[settings]\nusername=c\n\n");
  EXPECT_EQ(qwktest::CountOf(log, "not crash-safe"), 1u) << log;
  EXPECT_EQ(qwktest::CountOf(log, "saves in " + dir_ +
                                      " are not crash-safe: no new file may be created there "
                                      "(permission denied), so " +
                                      cfg),
            1u)
      << log;
}

}  // namespace
