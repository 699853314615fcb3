#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config_store.h"

namespace {

// The example client.cfg the package installs reads back whole: its comments stand above the first
// section, so none of them ends the file early and hides the keys below it.
TEST(ExampleConfig, EveryKeyItShowsIsRead) {
  const char* source = std::getenv("QWK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ConfigStore store{};
  ASSERT_EQ(v3ConfigLoad(&store, (std::string(source) + "/packaging/client.cfg.example").c_str()), 0);
  struct Key {
    const char* section;
    const char* key;
    const char* value;
  };
  const Key keys[] = {
      {"settings", "username", "Anonymous"}, {"settings", "team", "0"},         {"settings", "asknet", "no"},
      {"settings", "machineid", "1"},        {"http", "usereg", "no"},          {"http", "active", "no"},
      {"http", "host", "localhost"},         {"http", "port", "8080"},          {"http", "usepasswd", "no"},
      {"clienttype", "type", "0"},           {"core", "priority", "0"},         {"core", "cpuusage", "100"},
      {"core", "disableassembly", "no"},     {"core", "ignoredeadlines", "no"},
  };
  for (const Key& k : keys) {
    const char* value = v3ConfigGet(&store, k.section, k.key);
    ASSERT_NE(value, nullptr) << k.section << "/" << k.key;
    EXPECT_STREQ(value, k.value) << k.section << "/" << k.key;
  }
  v3ConfigClear(&store);
}

}  // namespace
