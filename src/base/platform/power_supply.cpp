/*
 * Builds one record per visible entry of the supply tree from the small text files below it. An
 * entry counts only when its type file opens, while status and online may be missing. Sorting
 * gives callers a stable order, which readdir does not promise.
 */
#include "base/platform/power_supply.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A supply's attribute files hold one short word.
constexpr size_t kAttributeMaxBytes = 64;

bool readWord(const std::string& path, std::string* word) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  char text[kAttributeMaxBytes + 1];
  const size_t got = std::fread(text, 1, kAttributeMaxBytes, file);
  std::fclose(file);
  // Text past 64 bytes is dropped, and the loop below turns "Full\n" into "Full"; an empty file
  // still succeeds, with an empty word.
  word->assign(text, got);
  while (!word->empty() && (word->back() == '\n' || word->back() == ' ')) word->pop_back();
  return true;
}

}  // namespace

std::vector<PowerSupply> SysPowerSupplies() {
  const char* named = std::getenv(kPowerSupplyDirVariable);
  const std::string root = named != nullptr && *named != '\0' ? named : kPowerSupplyDir;
  std::vector<PowerSupply> supplies;
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return supplies;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    PowerSupply supply;
    supply.name = entry->d_name;
    const std::string base = root + "/" + entry->d_name + "/";
    if (!readWord(base + "type", &supply.type)) continue;  // not a supply
    readWord(base + "status", &supply.status);
    std::string online;
    if (readWord(base + "online", &online)) {
      // Tells a missing file from one that reads 0, as online is false in both cases.
      supply.hasOnline = true;
      supply.online = online == "1";
    }
    supplies.push_back(supply);
  }
  closedir(dir);
  std::sort(supplies.begin(), supplies.end(),
            [](const PowerSupply& a, const PowerSupply& b) { return a.name < b.name; });
  return supplies;
}
