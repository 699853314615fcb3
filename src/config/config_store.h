#pragma once

// In-memory image of a configuration file of named sections ("[name]" lines) holding key=value
// lines. The whole file is kept in one buffer; entries loaded from it point into that buffer and
// only changed or added entries get storage of their own. Every operation holds the store's lock.

#include <cstdint>

#include "base/mutex.h"

// Entry states.
inline constexpr uint32_t kConfigEntryDeleted = 0;  // kept in place, skipped by Get and by the writer
inline constexpr uint32_t kConfigEntryLoaded = 1;   // key and value point into the loaded text
inline constexpr uint32_t kConfigEntryOwned = 2;    // key and value live in storage of the entry's own

// Section origins.
inline constexpr uint32_t kConfigSectionLoaded = 1;  // name points into the loaded text
inline constexpr uint32_t kConfigSectionAdded = 2;   // name lives in storage of its own

struct ConfigEntry {
  uint32_t storageSize;  // key length + value length + 2 (both terminators)
  uint32_t state;        // kConfigEntry*
  char* key;             // zero-terminated
  char* value;           // zero-terminated; for owned entries it follows the key in the same block
};

struct ConfigSection {
  uint32_t nameSize;  // name length + 1
  uint32_t origin;    // kConfigSection*
  char* name;         // zero-terminated
  ConfigEntry* entries;
  uint32_t entryCount;
};

// Ready when filled with zeros. The lock sets itself up on first use, so a store must be used once
// on one thread before a second thread touches it.
struct ConfigStore {
  char* text;         // the loaded file plus a terminating zero, or null
  uint64_t textSize;  // bytes of text, the terminator excluded
  ConfigSection* sections;
  uint32_t sectionCount;
  v3Mutex lock;
};

// Replaces the store's content with the parsed file. A null path only initialises: 0 when the store
// holds no sections, -1 when it does. Results: 0; the file layer's code when the file cannot be
// opened (-2 when it does not exist) or sized; -1 for a null store, an empty file, a short read or
// exhausted memory (what was parsed before the memory ran out stays).
int v3ConfigLoad(ConfigStore* store, const char* path);

// Replaces the store's content with a parsed copy of size bytes of text, as v3ConfigLoad does with
// a file's bytes, for a reader that fetched them itself: 0; -1 for a null store or text, no bytes,
// more than the file layer would read in one go, or exhausted memory.
int v3ConfigLoadText(ConfigStore* store, const char* text, uint64_t size);

// Empties the store: releases its text and records (wiping what they held) and leaves it as a
// zero-filled store would be, its lock kept (and taken meanwhile). Values handed out by
// v3ConfigGet become invalid.
void v3ConfigClear(ConfigStore* store);

// Writes every section holding a live entry ("[%.*s]\n", then "%.*s=%.*s\n" per live entry, then
// "\n"). The file is replaced whole: the text goes to a temporary file in the same directory, is
// flushed to disk and renamed over path, so a crash leaves either the old or the new file. The
// result is owner-only; the old content is overwritten with zeros. Only in a directory where no new
// file may be created is the file overwritten in place instead (v3FileSave, base/file_save.h). Every
// failed save and the first success after one are logged (log/save_report.h). Results: 0; -1 for a
// null store or path or exhausted memory; a negative code of base/file_save.h when the new file
// cannot be created, written or put in place (the old file then stays as it was).
int v3ConfigSave(ConfigStore* store, const char* path);

// The value of the first live entry whose key begins with key, in the sections whose names begin
// with section (store order; an empty requested name matches nothing), or null. The text belongs to
// the store and stays valid until that entry is set again or the store is loaded again.
const char* v3ConfigGet(ConfigStore* store, const char* section, const char* key);

// Sets or adds the entry (first matching section, first matching key, deleted entries included);
// a null value deletes it. A value is kept up to its first CR or LF, so it stays one line of the file. Never
// writes the file. 0, or -1 for a null store, section or key, or exhausted memory.
int v3ConfigSet(ConfigStore* store, const char* section, const char* key, const char* value);

// The name of the client's configuration file, in the client's directory.
inline constexpr const char* kClientConfigFileName = "client.cfg";

// The process-wide store of client.cfg (zero-filled static; lives as long as the process).
ConfigStore& ClientConfig();
