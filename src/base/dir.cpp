#include "base/dir.h"

#include "base/platform/file_system.h"
#include "base/strings.h"

namespace {

// Directory creation: creates the deepest level first; each level whose parent is missing sends the
// search one separator back, and each success comes one level down again, so the missing levels are
// made from the top. The copy keeps '/' separators and the base marker, which the search never
// passes.
int createWithParents(const char* path) {
  char copy[kPathBufferSize];
  if (v3StrCopy(copy, path, sizeof copy) != 0) return kDirErrPath;
  uint64_t fullLength = v3StrLen(copy);
  if (fullLength > 0 && copy[fullLength - 1] == '/') copy[--fullLength] = 0;

  uint32_t pending = 1;
  for (;;) {
    char native[kPathBufferSize];
    if (v3PathNormalize(native, copy) != 0) return kDirErrPath;
    SysResult r = SysDirMake(native);
    uint64_t end = v3StrLen(copy);
    if (r == SysResult::kOk) {
      if (--pending == 0) return kFileOk;
      if (end >= fullLength) return kDirErrCreate;
      copy[end] = '/';
      continue;
    }
    if (r != SysResult::kNotFound) return kDirErrCreate;
    ++pending;
    uint64_t i = end;
    while (i > 0) {
      --i;
      if (copy[i] == '|') return kDirErrCreate;
      if (copy[i] == '/') break;
    }
    if (copy[i] != '/') return kDirErrCreate;
    copy[i] = 0;
  }
}

}  // namespace

int v3DirOpen(v3Dir* dir, const char* path, uint32_t mode) {
  if (dir == nullptr) return kFileErrNotFound;
  if (dir->open != 0) return kDirErrOpen;
  if (mode != kDirProbe && mode != kDirList && mode != kDirCreate) return kDirErrMode;
  char native[kPathBufferSize];
  if (v3PathNormalize(native, path) != 0) return kDirErrPath;
  if (mode == kDirCreate) return createWithParents(path);

  v3StrCopy(dir->name, path, sizeof dir->name);
  if (v3StrLen(native) > kDirSearchPathMax) return kDirErrPath;
  int64_t handle = 0;
  SysResult r = SysDirOpen(native, &handle, dir->firstEntry, sizeof dir->firstEntry);
  if (r == SysResult::kInvalidName || r == SysResult::kNotDirectory) return kFileErrNotFound;
  if (r != SysResult::kOk) return kFileErrSystem;
  if (mode == kDirProbe) {
    SysDirClose(handle);
    return kFileOk;
  }
  dir->handle = handle;
  dir->entries = 0;
  dir->open = 1;
  return kFileOk;
}

int v3DirClose(v3Dir* dir) {
  if (dir == nullptr) return kFileErrNotFound;
  if (dir->open == 0) return kFileErrNotOpen;
  SysDirClose(dir->handle);
  dir->handle = 0;
  dir->open = 0;
  return kFileOk;
}
