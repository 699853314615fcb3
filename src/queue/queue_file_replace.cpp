/*
 * Replaces a file by writing a temporary one beside it, flushing that to the device and renaming
 * it into place, then wipes the old content.
 */
#include "queue/queue_file_replace.h"

#include <cstdio>
#include <string>

#include "base/file.h"
#include "base/platform/file_system.h"

namespace {

bool flushToDevice(v3File* file) { return SysFileSync(file->handle) == SysResult::kOk; }

}  // namespace

int QueueReplaceFile(const char* path, const uint8_t* data, size_t size) {
  if (path == nullptr || data == nullptr) return -1;
  const std::string temp = std::string(path) + ".tmp";

  v3File out{};
  if (v3FileOpen(&out, temp.c_str(), kFileReplace, kFileLockExclusive) != 0) return -1;
  uint64_t written = 0;
  // The flush must come before the rename, or a power cut could leave the name pointing at
  // incomplete data.
  bool ok = v3FileWrite(&out, &written, data, size) == 0 && written == size && flushToDevice(&out);
  if (v3FileClose(&out) != 0) ok = false;
  if (!ok) {
    v3FileDelete(temp.c_str());
    return -1;
  }

  // The old file stays reachable through this descriptor after the rename unlinks its name.
  v3File old{};
  // Opened before the rename, because afterwards the path leads to the new file and wiping would
  // destroy it.
  const bool haveOld = v3FileOpen(&old, path, kFileWrite, kFileLockExclusive) == 0;
  if (std::rename(temp.c_str(), path) != 0) {
    if (haveOld) v3FileClose(&old);
    v3FileDelete(temp.c_str());
    return -1;
  }
  if (haveOld) {
    v3FileWipe(&old, 0);
    flushToDevice(&old);
    v3FileClose(&old);
  }
  return 0;
}
