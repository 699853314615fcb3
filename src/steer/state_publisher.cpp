/*
 * Keeps one table of entries for the process and rewrites the whole state file from it at each
 * publish, under one lock. A change with an empty value removes its key.
 */
#include "steer/state_publisher.h"

#include <string>

#include "base/file.h"
#include "base/file_save.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "base/time_value.h"
#include "base/v3_time.h"

namespace {

v3Mutex tableLock{};
StateEntries table;      // guarded by tableLock
bool published = false;  // this process wrote the file; guarded by tableLock

void setEntry(const std::string& key, const std::string& value) {
  // Returning right after the erase matters, because the erase invalidates the iterator.
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first != key) continue;
    if (value.empty()) {
      table.erase(it);
    } else {
      it->second = value;
    }
    return;
  }
  if (!value.empty()) table.emplace_back(key, value);
}

}  // namespace

int StatePublish(const StateEntries& changes) {
  v3MutexGuard hold(&tableLock);
  for (const auto& [key, value] : changes) setEntry(key, value);
  v3Time now{};
  v3TimeNow(&now);
  StateEntries file;
  file.emplace_back(kStateKeyPid, std::to_string(v3GetPid()));
  file.emplace_back(kStateKeyUpdated, std::to_string(v3TimeSeconds(now) + kUnixEpochOffset));
  for (const auto& entry : table) {
    // A caller's own pid or updated entry is skipped: a second copy would make DecodeStateFile
    // refuse the file.
    if (entry.first != kStateKeyPid && entry.first != kStateKeyUpdated) file.push_back(entry);
  }
  const std::string text = EncodeStateFile(file);
  // Set before the outcome is known, so StateWithdraw attempts the delete even after a failed
  // save.
  published = true;
  return v3FileReplace(kStateFileName, text.data(), text.size());
}

void StateWithdraw() {
  v3MutexGuard hold(&tableLock);
  table.clear();
  if (published) v3FileDelete(kStateFileName);
  published = false;
}
