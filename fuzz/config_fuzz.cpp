// client.cfg: v3ConfigLoad on arbitrary bytes, then a get/set/save round trip. Every live entry of the
// loaded store is read back, a share of them is changed (shorter, longer or deleted value), the store
// is saved and loaded again, and the two stores must hold the same live entries in the same order.
// The server address values are run through ParseServerAddress as the network reads them.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "fuzz_support.h"
#include "net/server_addresses.h"

namespace {

struct LiveEntry {
  std::string section;
  std::string key;
  std::string value;
  bool operator==(const LiveEntry&) const = default;
};

// Sections with no live entry are not written, so they are not compared either.
std::vector<LiveEntry> LiveEntries(const ConfigStore& store) {
  std::vector<LiveEntry> out;
  for (uint32_t i = 0; i < store.sectionCount; ++i) {
    const ConfigSection& s = store.sections[i];
    for (uint32_t j = 0; j < s.entryCount; ++j) {
      const ConfigEntry& e = s.entries[j];
      if (e.state != kConfigEntryLoaded && e.state != kConfigEntryOwned) continue;
      out.push_back({s.name, e.key, e.value});
    }
  }
  return out;
}

// A replacement value made of input bytes, without the line feed and the NUL that the file format
// cannot carry in a value.
std::string ValueFrom(const uint8_t* data, size_t size, size_t at, size_t length) {
  std::string v;
  for (size_t i = 0; i < length && size > 0; ++i) {
    char c = static_cast<char>(data[(at + i) % size]);
    v.push_back(c == '\n' || c == '\0' ? 'x' : c);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzScratchPath("client.cfg");
  static const std::string saved = FuzzScratchPath("saved.cfg");
  FuzzWriteFile(path, data, size);

  ConfigStore store{};
  int rc = v3ConfigLoad(&store, path.c_str());
  FUZZ_CHECK(size != 0 || rc != 0);

  std::vector<LiveEntry> loaded = LiveEntries(store);
  for (const LiveEntry& e : loaded) {
    // An entry that is live in a named section and has a key is always found (maybe an earlier one
    // whose key begins the same way).
    const char* got = v3ConfigGet(&store, e.section.c_str(), e.key.c_str());
    FUZZ_CHECK(e.section.empty() || e.key.empty() || got != nullptr);
    ServerAddress address{};
    if (ParseServerAddress(e.value.c_str(), kPrimaryAssignmentPort, &address) == 0) {
      FUZZ_CHECK(std::strlen(address.host) <= kMaxServerHostText);
      FUZZ_CHECK(address.port >= 1 && address.port <= 65535);
    }
  }

  // Change some entries through the public interface: the choice and the new values come from the
  // input itself, so the fuzzer steers them.
  for (size_t n = 0; n < loaded.size(); ++n) {
    const LiveEntry& e = loaded[n];
    uint8_t pick = size > 0 ? data[(n * 7) % size] : 0;
    switch (pick % 5) {
      case 0:
        v3ConfigSet(&store, e.section.c_str(), e.key.c_str(), nullptr);
        break;
      case 1:
        v3ConfigSet(&store, e.section.c_str(), e.key.c_str(), e.value.substr(0, e.value.size() / 2).c_str());
        break;
      case 2:
        v3ConfigSet(&store, e.section.c_str(), e.key.c_str(),
                    ValueFrom(data, size, n, e.value.size() + 1 + pick % 64).c_str());
        break;
      default:
        break;
    }
  }
  v3ConfigSet(&store, "fuzz", "added", ValueFrom(data, size, 3, 12).c_str());

  std::vector<LiveEntry> before = LiveEntries(store);
  FUZZ_CHECK(v3ConfigSave(&store, saved.c_str()) == 0);
  ConfigStore again{};
  FUZZ_CHECK(v3ConfigLoad(&again, saved.c_str()) == 0);
  std::vector<LiveEntry> after = LiveEntries(again);
  FUZZ_CHECK(before == after);

  v3ConfigClear(&store);
  v3ConfigClear(&again);
  v3MutexDestroy(&store.lock);
  v3MutexDestroy(&again.lock);
  return 0;
}
