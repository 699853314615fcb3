/*
 * Drives LoadClientSettings and its companions against a real client.cfg in a test directory and
 * checks three results: the fields of the global Settings(), the exact text of the file
 * afterwards, and the lines logged. The user ID source and the host resolver are passed in as
 * functions, so the fakes below stand in for the server and for name lookup. A load can also
 * write: it stores a new user ID and fills in or corrects some keys, which is why many tests
 * compare the whole file. Settings() and the stored ID carry over from one load to the next within
 * a test, and several tests depend on that.
 */
#include "config/client_settings.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "config/config_store.h"
#include "config/registry.h"
#include "config_test_util.h"
#include "gtest/gtest.h"
#include "log/log.h"

namespace {

using config_test::ConfigDirTest;
using config_test::StdoutCapture;
using qwktest::CountOf;

// Compared byte for byte with the file, so key order and the blank line after each section count
// as well as the values.
constexpr const char* kDefaults =
    "[settings]\nusername=Anonymous\nteam=0\nasknet=no\n\n"
    "[http]\nactive=no\nhost=localhost\nport=8080\nusereg=no\n\n";

// Counts how often a load asked for an ID. SetUp resets it, because a global would otherwise carry
// its count into the next test.
int sourceCalls = 0;

int FakeUserIdSource(char* text) {
  ++sourceCalls;
  std::strcpy(text, "1A2B3C4D5E6F7788");
  return 0;
}
int FailingUserIdSource(char*) {
  ++sourceCalls;
  return -1;
}
// Reports success but delivers text that is no ID, so the load has to judge the text and not just
// the return code. It leaves sourceCalls alone.
int GarbageUserIdSource(char* text) {
  std::strcpy(text, "not hex");
  return 0;
}
int LoopbackResolver(const char*, uint32_t* address) {
  *address = 0x7F000001;
  return 0;
}
int FailingResolver(const char*, uint32_t*) { return -1; }

class ClientSettingsTest : public ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    sourceCalls = 0;
  }
  // A configuration file with the user ID already stored, so that loads need no source.
  void SetConfigWithId(const std::string& text) {
    SetConfig(text);
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(SaveUserId(0x1234), 0);
  }
  // Loads with the console echo on and returns what the log printed.
  std::string LoadLogged(int* result, UserIdSource source = FakeUserIdSource,
                         HostResolver resolver = LoopbackResolver) {
    // Capture begins before the echo is switched on, and the echo goes off before the capture
    // stops, so the returned text covers just this load.
    StdoutCapture capture;
    LogSetConsoleEcho(true);
    *result = LoadClientSettings(source, resolver);
    LogSetConsoleEcho(false);
    return capture.Stop();
  }
};

TEST_F(ClientSettingsTest, FirstStartWritesDefaultsThenFirstLoadAddsMachineId) {
  LogSetVerbosity(4);  // the received ID is a level-4 line
  // With no client.cfg the load gives up with -1 before it asks for an ID, as the untouched
  // counter shows. The defaults have to be written by a separate call.
  EXPECT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), -1);
  EXPECT_EQ(sourceCalls, 0);
  ASSERT_EQ(WriteDefaultSettings(), 0);
  EXPECT_EQ(Config(), kDefaults);
  struct stat st;
  ASSERT_EQ(stat("client.cfg", &st), 0);
  // The mask keeps the permission bits only: the file must be readable and writable by its owner
  // and by nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int rc = 0;
  std::string log = LoadLogged(&rc);
  ASSERT_EQ(rc, 0);
  // The load appends machineid=1 to its section and keeps the rest. The new user ID does not show
  // up in this file; it is stored elsewhere.
  EXPECT_EQ(Config(),
            "[settings]\nusername=Anonymous\nteam=0\nasknet=no\nmachineid=1\n\n"
            "[http]\nactive=no\nhost=localhost\nport=8080\nusereg=no\n\n");
  EXPECT_EQ(sourceCalls, 1);
  EXPECT_EQ(Settings().userId, 0x1A2B3C4D5E6F7788u);
  EXPECT_EQ(Settings().machineId, 1u);
  EXPECT_NE(log.find("- Ask before connecting: No\n"), std::string::npos);
  EXPECT_NE(log.find("- User name: Anonymous (Team 0)\n"), std::string::npos);
  EXPECT_NE(log.find("- User ID not found locally\n"), std::string::npos);
  EXPECT_NE(log.find("+ Requesting User ID from server\n"), std::string::npos);
  EXPECT_NE(log.find("- Received User ID = 1A2B3C4D5E6F7788\n"), std::string::npos);
  EXPECT_NE(log.find("- Machine ID: 1\n"), std::string::npos);

  // The ID was stored: the next load neither asks nor rewrites the file.
  rc = 0;
  log = LoadLogged(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(sourceCalls, 1);
  EXPECT_NE(log.find("- User ID = 1A2B3C4D5E6F7788\n"), std::string::npos);
}

// The team survives along with the user name: team=7 stays, while asknet and the four http values
// return to their defaults.
TEST_F(ClientSettingsTest, DefaultsKeepExistingUserNameAndResetTheRest) {
  SetConfig(
      "[settings]\nusername=alice\nteam=7\nasknet=yes\n[http]\nactive=yes\nhost=p\nport=1\nusereg=yes\n");
  ASSERT_EQ(WriteDefaultSettings(), 0);
  EXPECT_EQ(Config(),
            "[settings]\nusername=alice\nteam=7\nasknet=no\n\n"
            "[http]\nactive=no\nhost=localhost\nport=8080\nusereg=no\n\n");
}

// Three ways to end without an ID: the source fails, there is no source, or the source returns
// unusable text. All give kSettingsNoUserId, and the final LoadUserId shows that the unusable text
// was not stored.
TEST_F(ClientSettingsTest, UserIdUnobtainableFailsTheLoad) {
  LogSetVerbosity(4);
  SetConfig(kDefaults);
  int rc = 0;
  std::string log = LoadLogged(&rc, FailingUserIdSource);
  EXPECT_EQ(rc, kSettingsNoUserId);
  EXPECT_EQ(sourceCalls, 1);
  EXPECT_NE(log.find("- Fatal: Could not get new user ID\n"), std::string::npos);
  // Without a source nobody is asked: the ID is just missing.
  LogSetVerbosity(3);
  log = LoadLogged(&rc, nullptr);
  EXPECT_EQ(rc, kSettingsNoUserId);
  EXPECT_NE(log.find("- User ID not found locally\n"), std::string::npos);
  EXPECT_EQ(log.find("Requesting User ID"), std::string::npos) << log;
  // Text that is no hexadecimal ID is no ID.
  EXPECT_EQ(LoadClientSettings(GarbageUserIdSource, LoopbackResolver), kSettingsNoUserId);
  uint64_t id = 0;
  EXPECT_EQ(LoadUserId(&id), -1);
}

// The pointer to member lets one test body check a different Settings() field for each row.
struct FlagCase {
  const char* section;
  const char* line;
  uint32_t ClientSettings::*field;
  uint32_t expected;
};

class SettingFlagTest : public ClientSettingsTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SettingFlagTest, ReadsTheFlag) {
  const FlagCase& c = GetParam();
  SetConfigWithId(std::string("[") + c.section + "]\n" + c.line + "\n");
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_EQ(Settings().*c.field, c.expected) << c.line;
}

// The rows fix how each key is matched. For asknet a lower-case "yes" at the start is enough, so
// "yesterday" counts and "Yes" does not; connectionConfirmed is the opposite of
// askBeforeConnecting. For disableassembly a leading y or Y is enough, but "1" is not. Keys that
// disable or ignore something are stored inverted, so "yes" gives 0 in useAssembly and
// honourDeadlines.
INSTANTIATE_TEST_SUITE_P(
    Flags, SettingFlagTest,
    ::testing::Values(FlagCase{"settings", "asknet=Yes", &ClientSettings::askBeforeConnecting, 0},
                      FlagCase{"settings", "asknet=yesterday", &ClientSettings::askBeforeConnecting, 1},
                      FlagCase{"settings", "asknet=yesterday", &ClientSettings::connectionConfirmed, 0},
                      FlagCase{"settings", "asknet=no", &ClientSettings::connectionConfirmed, 1},
                      FlagCase{"settings", "other=1", &ClientSettings::askBeforeConnecting, 0},
                      FlagCase{"core", "disableassembly=yes", &ClientSettings::useAssembly, 0},
                      FlagCase{"core", "disableassembly=Y", &ClientSettings::useAssembly, 0},
                      FlagCase{"core", "disableassembly=y", &ClientSettings::useAssembly, 0},
                      FlagCase{"core", "disableassembly=1", &ClientSettings::useAssembly, 1},
                      FlagCase{"core", "other=1", &ClientSettings::useAssembly, 1},
                      FlagCase{"core", "ignoredeadlines=yes", &ClientSettings::honourDeadlines, 0},
                      FlagCase{"core", "ignoredeadlines=no", &ClientSettings::honourDeadlines, 1},
                      FlagCase{"http", "usereg=yes", &ClientSettings::useSystemInternetSettings, 1},
                      FlagCase{"http", "usereg=Yes", &ClientSettings::useSystemInternetSettings, 0}));

// Leading blanks, a plus sign and trailing text are tolerated, so " +96x" gives 96, and a negative
// cpuusage is kept without clamping. In the second load "abc" reads as 0, while the absent
// cpuusage and type become 100 and 0 instead of keeping -5 and 2 from the first load.
TEST_F(ClientSettingsTest, LenientNumbersAndTheirDefaults) {
  SetConfigWithId("[core]\npriority= +96x\ncpuusage=-5\n[clienttype]\ntype=2\n");
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_EQ(Settings().corePriority, 96);
  EXPECT_EQ(Settings().cpuUsage, -5);
  EXPECT_EQ(Settings().clientType, 2);
  SetConfig("[core]\npriority=abc\n");
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_EQ(Settings().corePriority, 0);
  EXPECT_EQ(Settings().cpuUsage, 100);
  EXPECT_EQ(Settings().clientType, 0);
}

// Only the two http switches are added, usereg before active. The absent team and asknet are not
// written back.
TEST_F(ClientSettingsTest, MissingNetworkKeysAreWritten) {
  SetConfigWithId("[settings]\nusername=a\nmachineid=2\n");
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_EQ(Config(), "[settings]\nusername=a\nmachineid=2\n\n[http]\nusereg=no\nactive=no\n\n");
}

struct MachineIdCase {
  const char* value;
  uint32_t expected;
  bool rewritten;
};

class MachineIdTest : public ClientSettingsTest, public ::testing::WithParamInterface<MachineIdCase> {};

TEST_P(MachineIdTest, ChecksTheMachineId) {
  const MachineIdCase& c = GetParam();
  // Both http keys are present already, so a load has no reason to change the file except the
  // machine ID.
  const std::string http = "[http]\nusereg=no\nactive=no\n\n";
  SetConfigWithId(std::string("[settings]\nmachineid=") + c.value + "\n\n" + http);
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_EQ(Settings().machineId, c.expected);
  // A rejected value is replaced by 1 in the file too; an accepted one stays exactly as written,
  // trailing text included.
  const std::string expectedFile =
      std::string("[settings]\nmachineid=") + (c.rewritten ? "1" : c.value) + "\n\n" + http;
  EXPECT_EQ(Config(), expectedFile);
}

// Values are read as hexadecimal up to the first other character, and 1 to 4 are accepted. "2abc"
// is 0x2ABC, or 10940, and falls back to 1, but "2xyz" stops at the x and gives 2. "x" has no
// digits at all and also falls back.
INSTANTIATE_TEST_SUITE_P(MachineIds, MachineIdTest,
                         ::testing::Values(MachineIdCase{"A", 1, true}, MachineIdCase{"0", 1, true},
                                           MachineIdCase{"4", 4, false}, MachineIdCase{"3", 3, false},
                                           MachineIdCase{"5", 1, true}, MachineIdCase{"x", 1, true},
                                           MachineIdCase{"2abc", 1, true}, MachineIdCase{"2xyz", 2, false}));

struct PortCase {
  const char* port;
  uint16_t expected;
};

class ProxyPortTest : public ClientSettingsTest, public ::testing::WithParamInterface<PortCase> {};

// A port that is present but unreadable does not fail the load: "abc" gives port 0 and result 0. A
// missing port does fail it, as ProxyWithoutHostOrPortFails shows.
TEST_P(ProxyPortTest, ParsesThePort) {
  SetConfigWithId(std::string("[http]\nusereg=no\nactive=yes\nhost=proxy\nport=") + GetParam().port +
                  "\nusepasswd=no\n");
  int rc = 0;
  std::string log = LoadLogged(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Settings().proxyPort, GetParam().expected);
  EXPECT_EQ(Settings().proxyAddress, 0x7F000001u);
  EXPECT_NE(log.find("- Proxy: proxy:" + std::to_string(GetParam().expected) + "\n"), std::string::npos)
      << log;
}

// The value is cut to 16 bits, so 70000 becomes 70000 - 65536 = 4464. A negative number gives 0
// and does not wrap to 65535.
INSTANTIATE_TEST_SUITE_P(Ports, ProxyPortTest,
                         ::testing::Values(PortCase{"80abc", 80}, PortCase{"abc", 0}, PortCase{"3128", 3128},
                                           PortCase{"70000", 4464}, PortCase{"-1", 0}));

TEST_F(ClientSettingsTest, ProxyWithoutHostOrPortFails) {
  SetConfigWithId("[http]\nusereg=no\nactive=yes\nport=1\n");
  int rc = 0;
  std::string log = LoadLogged(&rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find("Bad proxy settings. Use qwk3 -config to reconfigure\n"), std::string::npos) << log;

  // The program name in the message is cut to 30 characters, which ends this one at "than-thi".
  // The load leaves the name set here in place.
  Settings().programName = "a-program-name-longer-than-thirty-characters";
  log = LoadLogged(&rc);
  EXPECT_NE(log.find("Use a-program-name-longer-than-thi -config"), std::string::npos) << log;

  // With a host but no port the message is a different one and names no program.
  SetConfig("[http]\nusereg=no\nactive=yes\nhost=proxy\n");
  log = LoadLogged(&rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find("+ Bad proxy settings. Please reconfigure\n"), std::string::npos) << log;
  EXPECT_EQ(Settings().proxyPort, 0);
}

// Leaves out the resolver argument to exercise the default. A numeric host keeps the test
// independent of any name server, and the result must have the same byte order as
// LoopbackResolver's.
TEST_F(ClientSettingsTest, SystemResolverIsTheDefault) {
  SetConfigWithId("[http]\nusereg=no\nactive=yes\nhost=127.0.0.1\nport=3128\nusepasswd=no\n");
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource), 0);
  EXPECT_EQ(Settings().proxyAddress, 0x7F000001u);
}

// A failed lookup is not fatal: the load returns 0 and keeps the port, and address 0 stands for a
// direct connection.
TEST_F(ClientSettingsTest, UnresolvableProxyConnectsDirectly) {
  SetConfigWithId("[http]\nusereg=no\nactive=yes\nhost=nowhere\nport=8080\nusepasswd=no\n");
  int rc = 0;
  std::string log = LoadLogged(&rc, FakeUserIdSource, FailingResolver);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Settings().proxyAddress, 0u);
  EXPECT_EQ(Settings().proxyPort, 8080);
  EXPECT_NE(log.find("Failed to resolve hostname for proxy. Will connect directly.\n"), std::string::npos);
}

TEST_F(ClientSettingsTest, ProxyCredentialsAreLoadedButNeverLogged) {
  SetConfigWithId(
      "[http]\nusereg=no\nactive=yes\nhost=proxy\nport=8080\nusepasswd=yes\nproxy_name=bob\n"
      "proxy_passwd=hunter2secret\n");
  int rc = 0;
  std::string log = LoadLogged(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(Settings().proxyUser, "bob");
  EXPECT_STREQ(Settings().proxyPassword, "hunter2secret");
  EXPECT_NE(log.find("- Proxy password enabled\n"), std::string::npos);
  // Searches the whole captured output, so the password may not turn up in any line, not just the
  // proxy ones.
  EXPECT_EQ(log.find("hunter2secret"), std::string::npos);
}

TEST_F(ClientSettingsTest, ProxyCredentialRules) {
  const std::string base = "[http]\nusereg=no\nactive=yes\nhost=proxy\nport=8080\n";
  // Missing usepasswd: written as no, credentials emptied.
  std::strcpy(Settings().proxyUser, "stale");
  // The stale name set just before proves that the load clears the field itself, and does not
  // merely find it empty.
  SetConfigWithId(base);
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_STREQ(Settings().proxyUser, "");
  EXPECT_NE(Config().find("usepasswd=no\n"), std::string::npos);
  // A user without a password empties both.
  SetConfig(base + "usepasswd=yes\nproxy_name=bob\n");
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_STREQ(Settings().proxyUser, "");
  EXPECT_STREQ(Settings().proxyPassword, "");
  // A name of 64 characters or more is not copied.
  const std::string longName(64, 'n');
  // Name and password are copied independently: the overlong name is skipped and the earlier value
  // stays, while the password from the same file is still taken.
  std::strcpy(Settings().proxyUser, "kept");
  SetConfig(base + "usepasswd=yes\nproxy_name=" + longName + "\nproxy_passwd=pw\n");
  ASSERT_EQ(LoadClientSettings(FakeUserIdSource, LoopbackResolver), 0);
  EXPECT_STREQ(Settings().proxyUser, "kept");
  EXPECT_STREQ(Settings().proxyPassword, "pw");
}

// CountCompletedUnit works on the configuration store, so the file is loaded into it first;
// LoadClientSettings is not involved. Each call saves the file at once. With no local key the
// first call writes 1 and unitsCompleted still reads 0; the second finds 1, writes 2 and sets the
// field to 2.
TEST_F(ClientSettingsTest, CountingCompletedUnits) {
  SetConfig("[settings]\nusername=a\n\n");
  ASSERT_EQ(v3ConfigLoad(&ClientConfig(), kClientConfigFileName), 0);
  CountCompletedUnit();
  EXPECT_EQ(Config(), "[settings]\nusername=a\nlocal=1\n\n");
  EXPECT_EQ(Settings().unitsCompleted, 0u);
  CountCompletedUnit();
  EXPECT_EQ(Config(), "[settings]\nusername=a\nlocal=2\n\n");
  EXPECT_EQ(Settings().unitsCompleted, 2u);
  CountCompletedUnit();
  EXPECT_EQ(Config(), "[settings]\nusername=a\nlocal=3\n\n");
}

// A count already in the file is the starting point: 41 becomes 42 in both the log line and the
// file.
TEST_F(ClientSettingsTest, CountingContinuesFromTheFile) {
  SetConfig("[settings]\nlocal=41\n\n");
  ASSERT_EQ(v3ConfigLoad(&ClientConfig(), kClientConfigFileName), 0);
  StdoutCapture capture;
  LogSetConsoleEcho(true);
  CountCompletedUnit();
  LogSetConsoleEcho(false);
  EXPECT_NE(capture.Stop().find("+ Number of Units Completed: 42\n"), std::string::npos);
  EXPECT_EQ(Config(), "[settings]\nlocal=42\n\n");
}

class PartnerNameTest : public ClientSettingsTest {
 protected:
  void SetRegistryName(const std::string& name) {
    RegistryKey key{};
    ASSERT_EQ(RegistryCreateKey(RegistryRoot::kUser, "Software\\Orvane\\Vantiro", true, &key), 0);
    // The length passed is that of the text alone, without a terminating zero, so the reader
    // cannot count on finding one in the stored value.
    ASSERT_EQ(
        RegistrySetValue(&key, "UserName", kRegistryText, name.data(), static_cast<uint32_t>(name.size())),
        0);
    RegistryCloseKey(&key);
  }
};

TEST_F(PartnerNameTest, WarnsOnlyWhenTheFirst250CharactersDiffer) {
  // Set before the load, because the comparison with the registry belongs to this subtype.
  Settings().clientSubtype = kSubtypePartner;
  const std::string name(250, 'a');
  // This name and the one in the file share their first 250 characters and differ only after them,
  // in "tail" against "other", so no warning may appear.
  SetRegistryName(name + "tail");
  // The partner edition keeps its user ID in client.cfg: the first load asks the source for one.
  SetConfig("[settings]\nusername=" + name + "other\nteam=1\n\n");
  int rc = 0;
  std::string log = LoadLogged(&rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(CountOf(log, "Warning: Username from client.cfg didn't match registry"), 0u);

  SetRegistryName("someone");
  SetConfig("[settings]\nusername=me\nteam=1\n\n");
  log = LoadLogged(&rc);
  ASSERT_EQ(rc, 0);
  // The message gives the name from the file first and the registry name second. A mismatch only
  // warns; the load still returns 0.
  EXPECT_NE(log.find("\nWarning: Username from client.cfg didn't match registry (me vs someone)\n"),
            std::string::npos)
      << log;
}

}  // namespace
