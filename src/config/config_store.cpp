#include "config/config_store.h"

#include "base/file.h"
#include "base/file_save.h"
#include "base/memory.h"
#include "base/strings.h"
#include "log/save_report.h"

namespace {

// Bytes of the file layer's longest read; a larger client.cfg cannot be read in one go.
constexpr uint64_t kMaxReadChunk = kFileTransferLimit - 1;

bool NameMatches(const char* stored, const char* requested) {
  uint64_t length = v3StrLen(requested);
  if (stored == nullptr || length == 0) return false;
  return v3StrNCmp(stored, requested, length) == 0;
}

bool Live(const ConfigEntry& entry) {
  return entry.state == kConfigEntryLoaded || entry.state == kConfigEntryOwned;
}

// An entry owns its storage when its key does not lie in the loaded text. Deleted entries keep
// their storage (and key) so that a later set finds them in their place.
bool OwnsStorage(const ConfigStore* store, const ConfigEntry& entry) {
  if (entry.key == nullptr) return false;
  if (store->text == nullptr) return true;
  return !(entry.key >= store->text && entry.key <= store->text + store->textSize);
}

// Releases the entry's own storage (wiped first: values may be secrets) and empties the record.
void ReleaseEntry(const ConfigStore* store, ConfigEntry* entry) {
  if (OwnsStorage(store, *entry)) {
    v3Wipe(entry->key, entry->storageSize);
    v3Free(entry->key);
  }
  *entry = ConfigEntry{};
}

void ClearLocked(ConfigStore* store) {
  for (uint32_t i = 0; i < store->sectionCount; ++i) {
    ConfigSection& section = store->sections[i];
    for (uint32_t j = 0; j < section.entryCount; ++j) ReleaseEntry(store, &section.entries[j]);
    v3Free(section.entries);
    if (section.origin == kConfigSectionAdded) {
      v3Wipe(section.name, section.nameSize);
      v3Free(section.name);
    }
  }
  v3Free(store->sections);
  if (store->text != nullptr) {
    v3Wipe(store->text, store->textSize + 1);
    v3Free(store->text);
  }
  store->text = nullptr;
  store->textSize = 0;
  store->sections = nullptr;
  store->sectionCount = 0;
}

// Grows the array by one empty record and returns it; null when memory is exhausted (the array and
// its count are then unchanged).
template <typename Record>
Record* AppendRecord(Record** records, uint32_t* count) {
  auto* grown =
      static_cast<Record*>(v3Realloc(*records, (uint64_t{*count} + 1) * sizeof(Record), kMemOrdinary));
  if (grown == nullptr) return nullptr;
  *records = grown;
  Record* record = &grown[(*count)++];
  *record = Record{};
  return record;
}

ConfigSection* AppendSection(ConfigStore* store) {
  return AppendRecord(&store->sections, &store->sectionCount);
}

ConfigEntry* AppendEntry(ConfigSection* section) {
  return AppendRecord(&section->entries, &section->entryCount);
}

// Fills a fresh entry record with storage of its own holding key and value. false when memory is
// exhausted (the record is then untouched).
// Length of a value as it is stored: up to its terminator or its first CR or LF, whichever comes
// first. A line break would end the entry's line in the file and make the rest a line of its own
// (a key or a whole section that nobody set).
uint64_t StoredValueLength(const char* value) {
  uint64_t length = 0;
  while (value[length] != '\0' && value[length] != '\r' && value[length] != '\n') ++length;
  return length;
}

bool OwnEntry(ConfigEntry* entry, const char* key, const char* value) {
  uint64_t keyLength = v3StrLen(key);
  uint64_t valueLength = StoredValueLength(value);
  uint64_t size = keyLength + valueLength + 2;
  if (size >= kMemSizeLimit) return false;
  auto* block = static_cast<char*>(v3Alloc(size, kMemOrdinary));
  if (block == nullptr) return false;
  v3MemCopy(block, key, keyLength);
  v3MemCopy(block + keyLength + 1, value, valueLength);
  entry->storageSize = static_cast<uint32_t>(size);
  entry->state = kConfigEntryOwned;
  entry->key = block;
  entry->value = block + keyLength + 1;
  return true;
}

const char* FindByte(const char* from, const char* end, char c) {
  for (const char* p = from; p < end; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

// Parses the loaded text into sections and entries (see v3ConfigLoad). 0, or -1 when memory ran out.
int Parse(ConfigStore* store) {
  char* p = store->text;
  char* const end = store->text + store->textSize;
  p = const_cast<char*>(FindByte(p, end, '['));
  while (p != nullptr && p < end && *p == '[') {
    char* close = const_cast<char*>(FindByte(p + 1, end, ']'));
    // A header without its bracket: the rest of the text is not loaded.
    if (close == nullptr) return 0;
    *close = 0;
    ConfigSection* section = AppendSection(store);
    if (section == nullptr) return -1;
    section->origin = kConfigSectionLoaded;
    section->name = p + 1;
    section->nameSize = static_cast<uint32_t>(close - (p + 1) + 1);
    // The bracket and the one character after it (the writer's line feed).
    p = close + 1;
    if (p < end) ++p;
    while (p < end && *p != '[') {
      char* lineEnd = const_cast<char*>(FindByte(p, end, '\n'));
      if (lineEnd == nullptr) return 0;
      char* equals = const_cast<char*>(FindByte(p, lineEnd, '='));
      if (equals == nullptr) return 0;
      ConfigEntry* entry = AppendEntry(section);
      if (entry == nullptr) return -1;
      *equals = 0;
      *lineEnd = 0;
      entry->state = kConfigEntryLoaded;
      entry->key = p;
      entry->value = equals + 1;
      entry->storageSize = static_cast<uint32_t>(lineEnd - p + 1);
      p = lineEnd + 1;
      while (p < end && *p == '\n') ++p;
    }
  }
  return 0;
}

// A growing text buffer for the writer; wiped when released (it holds the proxy password).
struct TextBuilder {
  char* data = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
  bool failed = false;

  ~TextBuilder() {
    if (data != nullptr) v3Wipe(data, capacity);
    v3Free(data);
  }
  void Append(const char* text, uint64_t count) {
    if (failed) return;
    if (length + count > capacity) {
      uint64_t wanted = capacity == 0 ? 1024 : capacity;
      while (wanted < length + count) wanted *= 2;
      auto* grown = static_cast<char*>(v3Alloc(wanted, kMemOrdinary));
      if (grown == nullptr) {
        failed = true;
        return;
      }
      if (data != nullptr) {
        v3MemCopy(grown, data, length);
        v3Wipe(data, capacity);
        v3Free(data);
      }
      data = grown;
      capacity = wanted;
    }
    v3MemCopy(data + length, text, count);
    length += count;
  }
  void Append(const char* text) { Append(text, v3StrLen(text)); }
};

}  // namespace

ConfigStore& ClientConfig() {
  static ConfigStore store;
  return store;
}

void v3ConfigClear(ConfigStore* store) {
  if (store == nullptr) return;
  v3MutexGuard guard(&store->lock);
  ClearLocked(store);
}

namespace {

// Replaces the store's content with a copy of text, parsed; the store lock is held by the caller.
int LoadTextLocked(ConfigStore* store, const char* text, uint64_t size) {
  if (size == 0 || size > kMaxReadChunk) return -1;
  ClearLocked(store);
  store->text = static_cast<char*>(v3Alloc(size + 1, kMemOrdinary));
  if (store->text == nullptr) return -1;
  v3MemCopy(store->text, text, size);
  store->text[size] = 0;
  store->textSize = size;
  return Parse(store);
}

}  // namespace

int v3ConfigLoad(ConfigStore* store, const char* path) {
  if (store == nullptr) return -1;
  v3MutexGuard guard(&store->lock);
  if (path == nullptr) return store->sectionCount == 0 ? 0 : -1;

  v3File file{};
  int rc = v3FileOpen(&file, path, kFileRead, kFileLockShared);
  if (rc != 0) return rc;
  uint64_t size = 0;
  rc = v3FileGetSize(&size, &file);
  if (rc != 0) {
    v3FileClose(&file);
    return rc;
  }
  if (size == 0 || size > kMaxReadChunk) {
    v3FileClose(&file);
    return -1;
  }
  // The file's bytes are read into a wiped buffer of their own (they hold the proxy password).
  auto* bytes = static_cast<char*>(v3Alloc(size, kMemOrdinary));
  if (bytes == nullptr) {
    v3FileClose(&file);
    return -1;
  }
  uint64_t got = 0;
  while (got < size) {
    uint64_t part = 0;
    if (v3FileRead(bytes + got, &part, &file, size - got) != 0 || part == 0) break;
    got += part;
  }
  v3FileClose(&file);
  rc = got < size ? -1 : LoadTextLocked(store, bytes, size);
  if (got < size) ClearLocked(store);
  v3Wipe(bytes, size);
  v3Free(bytes);
  return rc;
}

int v3ConfigLoadText(ConfigStore* store, const char* text, uint64_t size) {
  if (store == nullptr || text == nullptr) return -1;
  v3MutexGuard guard(&store->lock);
  return LoadTextLocked(store, text, size);
}

int v3ConfigSave(ConfigStore* store, const char* path) {
  if (store == nullptr || path == nullptr) return -1;
  v3MutexGuard guard(&store->lock);
  TextBuilder out;
  for (uint32_t i = 0; i < store->sectionCount; ++i) {
    const ConfigSection& section = store->sections[i];
    bool any = false;
    for (uint32_t j = 0; j < section.entryCount && !any; ++j) any = Live(section.entries[j]);
    if (!any) continue;
    out.Append("[");
    out.Append(section.name);
    out.Append("]\n");
    for (uint32_t j = 0; j < section.entryCount; ++j) {
      const ConfigEntry& entry = section.entries[j];
      if (!Live(entry)) continue;
      out.Append(entry.key);
      out.Append("=");
      out.Append(entry.value);
      out.Append("\n");
    }
    out.Append("\n");
  }
  if (out.failed) return -1;
  // The store lock is held across the replacement: saves of one process never overlap.
  SaveMethod method = SaveMethod::kReplaced;
  const int code = v3FileSave(path, out.data, out.length, &method);
  LogSaveOutcome(path, code, method);
  return code;
}

const char* v3ConfigGet(ConfigStore* store, const char* section, const char* key) {
  if (store == nullptr || section == nullptr || key == nullptr) return nullptr;
  v3MutexGuard guard(&store->lock);
  for (uint32_t i = 0; i < store->sectionCount; ++i) {
    const ConfigSection& s = store->sections[i];
    if (!NameMatches(s.name, section)) continue;
    for (uint32_t j = 0; j < s.entryCount; ++j) {
      const ConfigEntry& entry = s.entries[j];
      if (Live(entry) && NameMatches(entry.key, key)) return entry.value;
    }
  }
  return nullptr;
}

int v3ConfigSet(ConfigStore* store, const char* section, const char* key, const char* value) {
  if (store == nullptr || section == nullptr || key == nullptr) return -1;
  v3MutexGuard guard(&store->lock);
  ConfigSection* found = nullptr;
  for (uint32_t i = 0; i < store->sectionCount && found == nullptr; ++i) {
    if (NameMatches(store->sections[i].name, section)) found = &store->sections[i];
  }
  if (found == nullptr) {
    // Deleting what does not exist changes nothing.
    if (value == nullptr) return 0;
    uint64_t nameSize = v3StrLen(section) + 1;
    auto* name = static_cast<char*>(v3Alloc(nameSize, kMemOrdinary));
    if (name == nullptr) return -1;
    v3MemCopy(name, section, nameSize);
    found = AppendSection(store);
    if (found == nullptr) {
      v3Free(name);
      return -1;
    }
    found->origin = kConfigSectionAdded;
    found->name = name;
    found->nameSize = static_cast<uint32_t>(nameSize);
  }

  ConfigEntry* entry = nullptr;
  for (uint32_t j = 0; j < found->entryCount && entry == nullptr; ++j) {
    if (NameMatches(found->entries[j].key, key)) entry = &found->entries[j];
  }
  if (entry == nullptr) {
    if (value == nullptr) return 0;
    ConfigEntry fresh{};
    if (!OwnEntry(&fresh, key, value)) return -1;
    entry = AppendEntry(found);
    if (entry == nullptr) {
      ReleaseEntry(store, &fresh);
      return -1;
    }
    *entry = fresh;
    return 0;
  }

  // Bytes from the value to the end of the entry's storage, its terminator included. Measured from
  // where the value lies, not from the key's length: a key read from the file may hold a NUL, which
  // makes it look shorter than the stretch before the "=".
  uint64_t valueRoom = static_cast<uint64_t>(entry->key + entry->storageSize - entry->value);
  if (value == nullptr) {
    // A deleted entry keeps its key (later sets still find it in its place); its value is wiped.
    if (entry->state != kConfigEntryDeleted) {
      v3Wipe(entry->value, valueRoom);
      entry->state = kConfigEntryDeleted;
    }
    return 0;
  }
  uint64_t valueLength = StoredValueLength(value);
  // Room the entry's storage has for a value, its terminator excluded.
  uint64_t room = valueRoom - 1;
  if (valueLength <= room) {
    v3Wipe(entry->value, room + 1);
    v3MemCopy(entry->value, value, valueLength);
    entry->state = OwnsStorage(store, *entry) ? kConfigEntryOwned : kConfigEntryLoaded;
    return 0;
  }
  ConfigEntry fresh{};
  if (!OwnEntry(&fresh, entry->key, value)) return -1;
  ReleaseEntry(store, entry);
  *entry = fresh;
  return 0;
}
