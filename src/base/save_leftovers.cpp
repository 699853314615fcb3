#include "base/save_leftovers.h"

#include <vector>

#include "base/file.h"
#include "base/platform/own_files.h"
#include "base/signal.h"
#include "base/thread.h"

namespace {

constexpr const char* kTempSuffix = ".tmp";
// A process id has at most this many decimal digits.
constexpr size_t kPidDigitsMax = 10;

// The process id in name when it is the temporary file of a save of base (of any file when base is
// null), else 0.
uint64_t SavingProcess(const std::string& name, const std::string* base) {
  if (!name.ends_with(kTempSuffix)) return 0;
  const std::string stem = name.substr(0, name.size() - std::string(kTempSuffix).size());
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0) return 0;
  const std::string digits = stem.substr(dot + 1);
  if (digits.empty() || digits.size() > kPidDigitsMax || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  if (base != nullptr && stem.substr(0, dot) != *base) return 0;
  return std::stoull(digits);
}

// Removes the stale temporary files in dir (with its trailing '/', or empty for the current
// directory) of saves of base (any file when base is null).
uint32_t RemoveIn(const std::string& dir, const std::string* base, std::vector<std::string>* subdirs) {
  std::vector<std::string> files;
  SysListOwnFiles(dir.empty() ? "." : dir.c_str(), &files, subdirs);
  uint32_t removed = 0;
  for (const std::string& file : files) {
    const uint64_t pid = SavingProcess(file, base);
    if (pid == 0 || pid == v3GetPid() || v3ProcessSignal(pid, kSignalAlive) == 0) continue;
    if (v3FileDelete((dir + file).c_str()) == kFileOk) ++removed;
  }
  return removed;
}

uint32_t RemoveBelow(const std::string& dir, uint32_t depth) {
  std::vector<std::string> subdirs;
  uint32_t removed = RemoveIn(dir, nullptr, &subdirs);
  if (depth == 0) return removed;
  for (const std::string& sub : subdirs) removed += RemoveBelow(dir + sub + "/", depth - 1);
  return removed;
}

}  // namespace

std::string v3SaveTempName(const char* path, uint64_t pid) {
  return std::string(path != nullptr ? path : "") + "." + std::to_string(pid) + kTempSuffix;
}

uint32_t v3RemoveStaleSaveTemps(const char* path) {
  if (path == nullptr || path[0] == 0) return 0;
  const std::string whole(path);
  const size_t slash = whole.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : whole.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (base.empty()) return 0;
  return RemoveIn(dir, &base, nullptr);
}

uint32_t v3RemoveStaleSaveTempsBelow(const char* dir) {
  if (dir == nullptr || dir[0] == 0) return 0;
  std::string top(dir);
  if (top.back() != '/') top += '/';
  return RemoveBelow(top, kSaveTempSearchDepth);
}
