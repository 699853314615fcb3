/*
 * Checks how the core's confinement settings are read from a config store. A table pairs the text
 * of five keys with the expected mode, signal scoping, read paths and byte limits. Each row fills
 * a fresh store, loads it and compares the shared settings object, so every load must also replace
 * what the row before it left there.
 */
#include "config/confinement_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_store.h"

namespace {

// A null member leaves that key out of the store, which differs from setting it to a bad value.
struct Keys {
  const char* confine;
  const char* signals;
  const char* read;
  const char* fileLimit;
  const char* workLimit;
};

struct Case {
  Keys keys;
  ConfineMode mode;
  bool scopeSignals;
  std::vector<std::string> extraReads;
  uint64_t fileLimit;
  uint64_t workLimit;
};

TEST(ConfinementSettings, KeysReadWithTheirDefaults) {
  // Limits are given in megabytes and kept in bytes, so "64" becomes 64 << 20 = 67108864.
  constexpr uint64_t kDefaultFile = kDefaultCoreFileLimitMb << 20;
  const Case cases[] = {
      {{nullptr, nullptr, nullptr, nullptr, nullptr}, ConfineMode::kOn, true, {}, kDefaultFile, 0},
      {{"off", "off", nullptr, nullptr, nullptr}, ConfineMode::kOff, false, {}, kDefaultFile, 0},
      {{"require", "on", "/opt/data:/etc/core.conf", "64", "100"},
       ConfineMode::kRequire,
       true,
       {"/opt/data", "/etc/core.conf"},
       64ull << 20,
       100ull << 20},
      // Unknown and unusable values keep the defaults: confinement stays on.
      {{"maybe", "no", "::/x::", "-5", "lots"}, ConfineMode::kOn, true, {"/x"}, kDefaultFile, 0},
  };
  for (const Case& c : cases) {
    ConfigStore store{};
    ASSERT_EQ(v3ConfigLoad(&store, nullptr), 0);
    const char* names[] = {"confine", "confine_signals", "confine_read", "file_limit_mb", "work_limit_mb"};
    const char* values[] = {c.keys.confine, c.keys.signals, c.keys.read, c.keys.fileLimit, c.keys.workLimit};
    for (int i = 0; i < 5; ++i) {
      if (values[i] != nullptr) v3ConfigSet(&store, "core", names[i], values[i]);
    }
    LoadConfinementSettings(&store);
    const ConfinementSettings& got = CoreConfinementSettings();
    SCOPED_TRACE(c.keys.confine != nullptr ? c.keys.confine : "(none)");
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.scopeSignals, c.scopeSignals);
    // The vectors are compared in order: built-in paths come first, then the configured ones, with
    // the empty pieces of "::/x::" dropped.
    std::vector<std::string> reads(std::begin(kDefaultConfineRead), std::end(kDefaultConfineRead));
    reads.insert(reads.end(), c.extraReads.begin(), c.extraReads.end());
    EXPECT_EQ(got.readPaths, reads);
    EXPECT_EQ(got.fileLimitBytes, c.fileLimit);
    EXPECT_EQ(got.workLimitBytes, c.workLimit);
    v3ConfigClear(&store);
  }
}

}  // namespace
