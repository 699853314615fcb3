#include "client/directory_check.h"

#include "base/file.h"
#include "base/file_save.h"
#include "config/config_store.h"
#include "queue/work_queue.h"

namespace {

// True when path is a file this process may write: opened for writing, without creating or
// truncating anything, and closed again.
bool WritableInPlace(const char* path) {
  v3File file{};
  if (v3FileOpen(&file, path, kFileWrite, kFileLockNone) != 0) return false;
  v3FileClose(&file);
  return true;
}

}  // namespace

int CheckWorkableDirectory() {
  const int created = v3DirProbeSpace(".", 0);
  if (created == 0) return 0;
  if (WritableInPlace(kClientConfigFileName) && WritableInPlace(QueueFilePath())) return 0;
  return created;
}
