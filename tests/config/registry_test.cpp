/*
 * Exercises the registry kept as files and the client functions built on it: user name, user ID,
 * work directory and partner progress. Tests plant values through the registry calls, run a client
 * function, then look at the resulting files, the returned values or the current directory. The
 * client subtype in the shared settings decides which key is used, so tests set it before the
 * call. Blocking a root forces the user ID along its fallback path, from the machine root to the
 * user root and then to client.cfg. The fixture gives each test an empty registry and config
 * store.
 */
#include "config/registry.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "config/client_settings.h"
#include "config/config_store.h"
#include "config_test_util.h"
#include "gtest/gtest.h"

namespace {

using config_test::ConfigDirTest;
using config_test::Exists;
using config_test::StdoutCapture;
using qwktest::ReadFileText;
using qwktest::WriteFileText;

constexpr const char* kKey = "Software\\Tessavar\\Quillwork";
constexpr const char* kPartnerKey = "Software\\Orvane\\Vantiro";

class RegistryTest : public ConfigDirTest {
 protected:
  // Each backslash-separated part of a key path is one directory below the root's own, and a value
  // is a file in the last of them.
  std::string MachineKeyDir() const { return registry_ + "/machine/Software/Tessavar/Quillwork"; }
  std::string UserKeyDir() const { return registry_ + "/user/Software/Tessavar/Quillwork"; }

  // The size passed leaves out the string's terminator, so stored text has none. A failed ASSERT
  // here ends only this helper, not the test that called it.
  void SetValue(RegistryRoot root, const char* keyPath, const char* name, uint32_t type,
                const std::string& data) {
    RegistryKey key{};
    ASSERT_EQ(RegistryCreateKey(root, keyPath, true, &key), 0);
    ASSERT_EQ(RegistrySetValue(&key, name, type, data.data(), static_cast<uint32_t>(data.size())), 0);
    RegistryCloseKey(&key);
  }
  // A regular file where a root's directory would be: neither creatable nor writable, even for root.
  void BlockRoot(const char* root) {
    // Call this before anything creates the root, since a file cannot take the place of an
    // existing directory. mkdir -p accepts a directory that is already there, so both roots can be
    // blocked in turn.
    ASSERT_EQ(system(("mkdir -p '" + registry_ + "'").c_str()), 0);
    WriteFileText(registry_ + "/" + root, "not a directory");
  }
};

TEST_F(RegistryTest, ValuesRoundTripWithTheirTypes) {
  SetValue(RegistryRoot::kUser, "A\\B", "Text", kRegistryText, "hello");
  // The explicit length is needed because the data starts with a zero byte; built from the bare
  // literal, the string would be empty.
  SetValue(RegistryRoot::kUser, "A\\B", "Bytes", kRegistryBinary, std::string("\0\1\2", 3));
  EXPECT_EQ(ReadFileText(registry_ + "/user/A/B/Text"), "REG_SZ\nhello");
  RegistryKey key{};
  ASSERT_EQ(RegistryOpenKey(RegistryRoot::kUser, "A\\B", false, &key), 0);
  char data[16] = {};
  uint32_t type = 0;
  uint32_t size = sizeof data;
  ASSERT_EQ(RegistryQueryValue(&key, "Bytes", &type, data, &size), 0);
  EXPECT_EQ(type, kRegistryBinary);
  EXPECT_EQ(std::string(data, size), std::string("\0\1\2", 3));
  // A null buffer asks for the type and size alone: 5 for "hello", with no terminator counted.
  size = 0;
  ASSERT_EQ(RegistryQueryValue(&key, "Text", &type, nullptr, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, kRegistryText);
  // Four bytes cannot hold the five of "hello". That gives -3, which callers can tell apart from
  // the -1 of a missing value.
  size = 4;
  EXPECT_EQ(RegistryQueryValue(&key, "Text", &type, data, &size), -3);
  EXPECT_EQ(RegistryQueryValue(&key, "Missing", &type, data, &size), -1);
  // Opened for reading only: writes are refused.
  EXPECT_EQ(RegistrySetValue(&key, "Text", kRegistryText, "x", 1), -1);
  RegistryCloseKey(&key);
  // The roots are separate: a key made under the user root does not appear under the machine root.
  EXPECT_EQ(RegistryOpenKey(RegistryRoot::kMachine, "A\\B", false, &key), -1);
}

TEST_F(RegistryTest, KeyAndValueNamesCannotLeaveTheRoot) {
  RegistryKey key{};
  // From the user root this path would climb to registry_/escape, the place checked below. A slash
  // inside a part and the empty part between doubled backslashes are refused as well.
  EXPECT_EQ(RegistryCreateKey(RegistryRoot::kUser, "Software\\..\\..\\escape", true, &key), -1);
  EXPECT_EQ(RegistryCreateKey(RegistryRoot::kUser, "a/b", true, &key), -1);
  EXPECT_EQ(RegistryCreateKey(RegistryRoot::kUser, "a\\\\b", true, &key), -1);
  ASSERT_EQ(RegistryCreateKey(RegistryRoot::kUser, "a", true, &key), 0);
  EXPECT_EQ(RegistrySetValue(&key, "../x", kRegistryText, "v", 1), -1);
  EXPECT_EQ(RegistrySetValue(&key, "..", kRegistryText, "v", 1), -1);
  EXPECT_FALSE(Exists(registry_ + "/escape"));
  EXPECT_FALSE(Exists(registry_ + "/user/x"));
}

TEST_F(RegistryTest, EmptyRegistryGivesAnonymousDefaults) {
  char name[kRegistryNameSize];
  // Starts at a nonzero value to show that a failed read still resets the team to 0.
  int32_t team = 5;
  EXPECT_EQ(ReadRegistryUserName(name, &team), -1);
  EXPECT_EQ(team, 0);
  ASSERT_EQ(WriteDefaultSettings(), 0);
  EXPECT_EQ(v3ConfigGet(&ClientConfig(), "settings", "username"), std::string("Anonymous"));
  EXPECT_EQ(v3ConfigGet(&ClientConfig(), "settings", "team"), std::string("0"));
}

TEST_F(RegistryTest, InstallerNameAndTeamStartTheDefaults) {
  // The team is the number at the start of the text, so the blanks and words after 1234 do not
  // spoil it.
  const std::string longTeam = "1234" + std::string(20, ' ') + "trailing text longer than the name";
  SetValue(RegistryRoot::kMachine, "Software\\Tessavar\\Quillwork\\3.25", "Name", kRegistryText, "Ann");
  SetValue(RegistryRoot::kMachine, "Software\\Tessavar\\Quillwork\\3.25", "TeamNum", kRegistryText, longTeam);
  char name[kRegistryNameSize];
  int32_t team = 0;
  ASSERT_EQ(ReadRegistryUserName(name, &team), 0);
  EXPECT_STREQ(name, "Ann");
  EXPECT_EQ(team, 1234);
  ASSERT_EQ(WriteDefaultSettings(), 0);
  EXPECT_EQ(ReadFileText("client.cfg"),
            "[settings]\nusername=Ann\nteam=1234\nasknet=no\n\n"
            "[http]\nactive=no\nhost=localhost\nport=8080\nusereg=no\n\n");
}

TEST_F(RegistryTest, InstallerNameWithLineFeedsAddsNoLines) {
  // The name is cut at its first line feed. Written whole, it would add a [servers] section to
  // client.cfg.
  SetValue(RegistryRoot::kMachine, "Software\\Tessavar\\Quillwork\\3.25", "Name", kRegistryText,
           "Eve\n[servers]\nprimary=127.0.0.9");
  ASSERT_EQ(WriteDefaultSettings(), 0);
  EXPECT_EQ(ReadFileText("client.cfg"),
            "[settings]\nusername=Eve\nteam=0\nasknet=no\n\n"
            "[http]\nactive=no\nhost=localhost\nport=8080\nusereg=no\n\n");
}

TEST_F(RegistryTest, NameMustBeText) {
  // The bytes are the same "Ann" that is accepted as text, so only the type can cause the refusal.
  SetValue(RegistryRoot::kMachine, "Software\\Tessavar\\Quillwork\\3.25", "Name", kRegistryBinary, "Ann");
  char name[kRegistryNameSize];
  int32_t team = 0;
  EXPECT_EQ(ReadRegistryUserName(name, &team), -1);
}

TEST_F(RegistryTest, ScreensaverAndPartnerUseTheirOwnKeys) {
  // Both keys are filled before either read, so looking in the wrong one would return the wrong
  // name or none. The subtype is consulted at each call and can change between them.
  SetValue(RegistryRoot::kMachine, "Software\\Tessavar\\Quillwork Screensaver", "Name", kRegistryText, "Sam");
  SetValue(RegistryRoot::kUser, kPartnerKey, "UserName", kRegistryText, "Pat");
  SetValue(RegistryRoot::kUser, kPartnerKey, "TeamNum", kRegistryBinary, "77");
  char name[kRegistryNameSize];
  int32_t team = 9;
  Settings().clientSubtype = kSubtypeScreensaver;
  ASSERT_EQ(ReadRegistryUserName(name, &team), 0);
  EXPECT_STREQ(name, "Sam");
  Settings().clientSubtype = kSubtypePartner;
  ASSERT_EQ(ReadRegistryUserName(name, &team), 0);
  EXPECT_STREQ(name, "Pat");
  EXPECT_EQ(team, 0);  // a team that is not text counts as none
}

TEST_F(RegistryTest, UserIdGoesToMachineRootFirst) {
  ASSERT_EQ(SaveUserId(0x0102030405060708u), 0);
  // The ID is stored with its lowest byte first, so 0x0102030405060708 begins with 08. The length
  // 19 is 11 bytes for the type line and 8 for the ID.
  EXPECT_EQ(ReadFileText(MachineKeyDir() + "/UserID"),
            std::string("REG_BINARY\n\x08\x07\x06\x05\x04\x03\x02\x01", 19));
  // Once one place has taken the ID, the later ones are left untouched.
  EXPECT_FALSE(Exists(UserKeyDir() + "/UserID"));
  EXPECT_FALSE(Exists("client.cfg"));
  uint64_t id = 0;
  ASSERT_EQ(LoadUserId(&id), 0);
  EXPECT_EQ(id, 0x0102030405060708u);
}

TEST_F(RegistryTest, UserIdFallsBackToUserRootWhenMachineRootIsNotWritable) {
  BlockRoot("machine");
  ASSERT_EQ(SaveUserId(0xABCDEFu), 0);
  EXPECT_TRUE(Exists(UserKeyDir() + "/UserID"));
  EXPECT_FALSE(Exists("client.cfg"));
  uint64_t id = 0;
  // Loading has to get past the blocked machine root too, not just saving.
  ASSERT_EQ(LoadUserId(&id), 0);
  EXPECT_EQ(id, 0xABCDEFu);
}

TEST_F(RegistryTest, UserIdInUserRootIsFoundBehindAReadableMachineRoot) {
  // The machine key exists but holds no ID (an installer made it, the client could not write it).
  SetValue(RegistryRoot::kMachine, kKey, "Other", kRegistryText, "x");
  // Lowest byte first, 11 followed by seven zero bytes reads as 0x11. The length is explicit so
  // that the zeros are kept.
  SetValue(RegistryRoot::kUser, kKey, "UserID", kRegistryBinary, std::string("\x11\0\0\0\0\0\0\0", 8));
  uint64_t id = 0;
  ASSERT_EQ(LoadUserId(&id), 0);
  EXPECT_EQ(id, 0x11u);
}

TEST_F(RegistryTest, UserIdFallsBackToClientCfgWhenNeitherRootIsWritable) {
  BlockRoot("machine");
  BlockRoot("user");
  WriteFileText("client.cfg", "[settings]\nusername=a\n\n");
  // The store is loaded first because saving the ID rewrites client.cfg from it; this is how the
  // username line survives.
  ASSERT_EQ(v3ConfigLoad(&ClientConfig(), kClientConfigFileName), 0);
  ASSERT_EQ(SaveUserId(0xFEDCBA9876543210u), 0);
  EXPECT_EQ(ReadFileText("client.cfg"), "[settings]\nusername=a\nuserid=FEDCBA9876543210\n\n");
  // Emptying and reloading the store proves that the ID comes back from the file and not from
  // memory.
  v3ConfigClear(&ClientConfig());
  ASSERT_EQ(v3ConfigLoad(&ClientConfig(), kClientConfigFileName), 0);
  uint64_t id = 0;
  ASSERT_EQ(LoadUserId(&id), 0);
  EXPECT_EQ(id, 0xFEDCBA9876543210u);
}

TEST_F(RegistryTest, UserIdSavedWhenNothingCanHoldItIsReported) {
  BlockRoot("machine");
  BlockRoot("user");
  ASSERT_EQ(mkdir("client.cfg", 0700), 0);  // client.cfg cannot be replaced either
  EXPECT_EQ(SaveUserId(5), -1);
}

TEST_F(RegistryTest, PartnerKeepsUserIdInClientCfg) {
  Settings().clientSubtype = kSubtypePartner;
  ASSERT_EQ(SaveUserId(0x2Au), 0);
  // The ID is written as uppercase hexadecimal without prefix or leading zeros, so 0x2A becomes
  // "2A".
  EXPECT_EQ(ReadFileText("client.cfg"), "[settings]\nuserid=2A\n\n");
  EXPECT_FALSE(Exists(registry_ + "/machine"));
  uint64_t id = 0;
  ASSERT_EQ(LoadUserId(&id), 0);
  EXPECT_EQ(id, 0x2Au);
}

struct BadIdCase {
  const char* name;
  uint32_t type;
  std::string data;
};

// Each case breaks one condition of a usable ID: binary type, exactly eight bytes, not zero. The
// text case is eight bytes long, so its type alone rules it out.
class BadUserIdTest : public RegistryTest, public ::testing::WithParamInterface<BadIdCase> {};

TEST_P(BadUserIdTest, CountsAsMissing) {
  SetValue(RegistryRoot::kMachine, kKey, "UserID", GetParam().type, GetParam().data);
  // The 99 must survive: a failed load leaves the caller's variable as it was.
  uint64_t id = 99;
  EXPECT_EQ(LoadUserId(&id), -1);
  EXPECT_EQ(id, 99u);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, BadUserIdTest,
    ::testing::Values(BadIdCase{"SevenBytes", kRegistryBinary, std::string("\1\2\3\4\5\6\7", 7)},
                      BadIdCase{"NineBytes", kRegistryBinary, std::string("\1\2\3\4\5\6\7\10\11", 9)},
                      BadIdCase{"Text", kRegistryText, "12345678"},
                      BadIdCase{"Zero", kRegistryBinary, std::string(8, '\0')}),
    [](const ::testing::TestParamInfo<BadIdCase>& info) { return info.param.name; });

TEST_F(RegistryTest, ZeroOrBadIdInClientCfgCountsAsMissing) {
  // With both roots blocked, client.cfg's store is the only place left to find an ID.
  BlockRoot("machine");
  BlockRoot("user");
  for (const char* value : {"0", "xyz", "-1"}) {
    v3ConfigClear(&ClientConfig());
    ASSERT_EQ(v3ConfigSet(&ClientConfig(), "settings", "userid", value), 0);
    uint64_t id = 0;
    EXPECT_EQ(LoadUserId(&id), -1) << value;
  }
}

TEST_F(RegistryTest, UnknownSubtypeIsReported) {
  Settings().clientSubtype = 9;
  // Capturing has to begin before the first call, because the messages reach standard output
  // through the log's console echo.
  StdoutCapture capture;
  uint64_t id = 0;
  char name[kRegistryNameSize];
  int32_t team = 0;
  EXPECT_EQ(LoadUserId(&id), -1);
  EXPECT_EQ(SaveUserId(1), -1);
  EXPECT_EQ(ReadRegistryUserName(name, &team), -1);
  EXPECT_EQ(ApplyRegistryWorkDir(), -1);
  // Three messages: the work directory fails silently.
  EXPECT_EQ(capture.Stop(),
            "Unknown Client subtype: 9\nUnknown Client subtype: 9\nUnknown Client subtype: 9\n");
}

struct ProgressCase {
  uint32_t done;
  uint32_t total;
  const char* percent;
};

class PartnerProgressTest : public RegistryTest, public ::testing::WithParamInterface<ProgressCase> {};

// Percentages round to the nearest whole number: 1 of 3 is 33.3 and gives 33, 2 of 3 is 66.7 and
// gives 67. A total of 0 gives 0 instead of a division by zero.
TEST_P(PartnerProgressTest, WritesRoundedPercent) {
  Settings().clientSubtype = kSubtypePartner;
  // Planting a value creates the partner's key, without which progress is refused.
  SetValue(RegistryRoot::kUser, kPartnerKey, "UserName", kRegistryText, "Pat");
  ASSERT_EQ(WritePartnerProgress("p1234", GetParam().done, GetParam().total), 0);
  const std::string dir = registry_ + "/user/Software/Orvane/Vantiro";
  EXPECT_EQ(ReadFileText(dir + "/PercentComplete"), std::string("REG_SZ\n") + GetParam().percent);
  EXPECT_EQ(ReadFileText(dir + "/ProteinName"), "REG_SZ\np1234");
}

INSTANTIATE_TEST_SUITE_P(Progress, PartnerProgressTest,
                         ::testing::Values(ProgressCase{1, 3, "33"}, ProgressCase{2, 3, "67"},
                                           ProgressCase{5, 0, "0"}, ProgressCase{250, 250, "100"}));

// Both conditions are tried alone: first the partner subtype without its key, then the key with
// the console subtype.
TEST_F(RegistryTest, PartnerProgressNeedsThePartnersKey) {
  Settings().clientSubtype = kSubtypePartner;
  EXPECT_EQ(WritePartnerProgress("p1", 1, 2), -1);
  Settings().clientSubtype = kSubtypeConsole;
  SetValue(RegistryRoot::kUser, kPartnerKey, "UserName", kRegistryText, "Pat");
  EXPECT_EQ(WritePartnerProgress("p1", 1, 2), -1);
}

class WorkDirTest : public RegistryTest {
 protected:
  std::string Cwd() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  }
};

TEST_F(WorkDirTest, DirNameBecomesTheCurrentDirectory) {
  // Without a DirName value there is nothing to apply, and that is reported as -1.
  EXPECT_EQ(ApplyRegistryWorkDir(), -1);
  const std::string target = dir_ + "/work-here";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  SetValue(RegistryRoot::kUser, kKey, "DirName", kRegistryText, target);
  const std::string before = Cwd();
  ASSERT_EQ(ApplyRegistryWorkDir(), 0);
  EXPECT_EQ(Cwd(), target);
  // Going back first lets the next step show that a failed change leaves the current directory
  // alone.
  ASSERT_EQ(chdir(before.c_str()), 0);
  // A directory that cannot be entered is not reported.
  SetValue(RegistryRoot::kUser, kKey, "DirName", kRegistryText, dir_ + "/missing");
  EXPECT_EQ(ApplyRegistryWorkDir(), 0);
  EXPECT_EQ(Cwd(), before);
}

TEST_F(WorkDirTest, LongDirNameIsIgnored) {
  // 999 bytes is one more than the longest name taken.
  SetValue(RegistryRoot::kUser, kKey, "DirName", kRegistryText, std::string(999, 'd'));
  EXPECT_EQ(ApplyRegistryWorkDir(), -1);
  SetValue(RegistryRoot::kUser, kKey, "DirName", kRegistryText, "/" + std::string(997, 'd'));
  // 998 bytes are taken (the change of directory then fails, silently).
  EXPECT_EQ(ApplyRegistryWorkDir(), 0);
}

TEST_F(WorkDirTest, PartnerEditionChangesNothing) {
  Settings().clientSubtype = kSubtypePartner;
  const std::string before = Cwd();
  // Unlike the console client without a DirName, the partner edition reports success here while
  // doing nothing.
  EXPECT_EQ(ApplyRegistryWorkDir(), 0);
  EXPECT_EQ(Cwd(), before);
}

TEST_F(RegistryTest, DefaultRootsFollowTheEnvironment) {
  unsetenv("QWK_REGISTRY_DIR");
  const std::string home = dir_ + "/home";
  const char* oldHome = getenv("HOME");
  // The old values are copied because setenv and unsetenv may invalidate the pointers getenv
  // returned; afterwards those pointers are only compared with null.
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  SetValue(RegistryRoot::kUser, "K", "V", kRegistryText, "1");
  EXPECT_TRUE(Exists(home + "/.config/quillwork/K/V"));
  setenv("XDG_CONFIG_HOME", (dir_ + "/xdg").c_str(), 1);
  SetValue(RegistryRoot::kUser, "K", "V", kRegistryText, "2");
  EXPECT_TRUE(Exists(dir_ + "/xdg/quillwork/K/V"));
  // The environment belongs to the whole test process, so it is put back for the tests that run
  // later.
  if (oldHome != nullptr) setenv("HOME", savedHome.c_str(), 1);
  if (oldXdg != nullptr) {
    setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
