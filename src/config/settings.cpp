#include "config/settings.h"

namespace {

// The name messages show when the command line gave none.
constexpr const char* kDefaultProgramName = "qwk3";

}  // namespace

ClientSettings& Settings() {
  static ClientSettings settings;
  return settings;
}

const char* SettingsProgramName() {
  const char* name = Settings().programName;
  return name != nullptr ? name : kDefaultProgramName;
}
