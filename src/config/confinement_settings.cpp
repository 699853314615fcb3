/*
 * Turns the [core] entries of the configuration store into one process-wide settings object. The
 * loader fills a local object that starts from the defaults and assigns it over the shared one at
 * the end, so a repeated load replaces earlier paths instead of adding to them. The shared object
 * has no lock, so loading must finish before other threads read it.
 */
#include "config/confinement_settings.h"

#include <cstring>

#include "config/config_store.h"
#include "config/settings_text.h"

namespace {

// Separates the paths of confine_read.
constexpr char kPathSeparator = ':';

// A positive number of mebibytes, or 0 when the value is missing or not one.
uint64_t Mebibytes(const char* text) {
  // Widened before the shift: 4096 becomes 4294967296 bytes, which 32 bits cannot hold.
  const int32_t value = SettingDecimal(text);
  return value > 0 ? static_cast<uint64_t>(value) << 20 : 0;
}

}  // namespace

ConfinementSettings& CoreConfinementSettings() {
  static ConfinementSettings settings;
  return settings;
}

void LoadConfinementSettings(ConfigStore* store) {
  ConfinementSettings loaded;
  const char* mode = v3ConfigGet(store, "core", "confine");
  if (mode != nullptr && std::strcmp(mode, "off") == 0) loaded.mode = ConfineMode::kOff;
  if (mode != nullptr && std::strcmp(mode, "require") == 0) loaded.mode = ConfineMode::kRequire;
  const char* signals = v3ConfigGet(store, "core", "confine_signals");
  loaded.scopeSignals = signals == nullptr || std::strcmp(signals, "off") != 0;
  for (const char* path : kDefaultConfineRead) loaded.readPaths.emplace_back(path);
  if (const char* extra = v3ConfigGet(store, "core", "confine_read"); extra != nullptr) {
    std::string path;
    // The terminator ends a path just as a separator does, so the last one is kept. Empty pieces
    // are dropped: "/a::/b" adds /a and /b.
    for (const char* p = extra;; ++p) {
      if (*p == kPathSeparator || *p == 0) {
        if (!path.empty()) loaded.readPaths.push_back(path);
        path.clear();
        if (*p == 0) break;
      } else {
        path.push_back(*p);
      }
    }
  }
  if (uint64_t bytes = Mebibytes(v3ConfigGet(store, "core", "file_limit_mb")); bytes != 0) {
    loaded.fileLimitBytes = bytes;
  }
  loaded.workLimitBytes = Mebibytes(v3ConfigGet(store, "core", "work_limit_mb"));
  CoreConfinementSettings() = loaded;
}
