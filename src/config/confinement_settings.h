#pragma once

// The [core] keys of client.cfg that say how a core is confined: confine=on|off|require,
// confine_signals=on|off, confine_read= (further read-only paths, separated by ':'),
// file_limit_mb= (the largest file a core may write) and work_limit_mb= (the most the work directory
// may hold while a core runs). Nothing writes them; the dialogue leaves them alone. Loaded with the
// other settings on the start-up thread, read by everyone afterwards.

#include <cstdint>
#include <string>
#include <vector>

struct ConfigStore;

enum class ConfineMode { kOff, kOn, kRequire };

// Paths every confined core may read: the processor facts a computation sizes its threads by.
inline constexpr const char* kDefaultConfineRead[] = {"/proc/cpuinfo", "/sys/devices/system/cpu"};
// The largest file a core may write when file_limit_mb is missing: far above any checkpoint, low
// enough that a runaway core cannot fill a disk with one file.
inline constexpr uint64_t kDefaultCoreFileLimitMb = 4096;

struct ConfinementSettings {
  ConfineMode mode = ConfineMode::kOn;
  bool scopeSignals = true;
  std::vector<std::string> readPaths;  // the defaults, then confine_read's
  uint64_t fileLimitBytes = kDefaultCoreFileLimitMb << 20;
  uint64_t workLimitBytes = 0;  // 0: the client's default
};

// The process-wide confinement settings.
ConfinementSettings& CoreConfinementSettings();

// Reads the keys from store into CoreConfinementSettings(); missing or unreadable values keep their
// defaults (an unknown confine value reads as on).
void LoadConfinementSettings(ConfigStore* store);
