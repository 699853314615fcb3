#include "base/file.h"

#include <cstdio>

#include "base/memory.h"
#include "base/platform/file_replace.h"
#include "base/platform/file_system.h"
#include "base/strings.h"

namespace {

// Zero buffer of the overwrite, taken from the allocator.
constexpr uint64_t kWipeChunk = 4096;
// Fallback when the allocator has nothing: slower, but the overwrite still happens.
constexpr uint64_t kWipeFallbackChunk = 8;
// Marks the base of a path for directory creation; never reaches the system.
constexpr char kPathBaseMarker = '|';

int transferError(SysResult r) { return r == SysResult::kAccessDenied ? kFileErrSystem : kFileErrNotFound; }

// Seek without the open-flag check, for use while an open is still in progress.
int seekHandle(v3File* file, uint64_t offset) {
  if ((file->flags & kFileAppend) != 0) return kFileErrSystem;
  if (offset >= kFileTransferLimit) return kFileErrCount;
  if (SysFileSeek(file->handle, offset) != SysResult::kOk) return kFileErrCount;
  file->position = offset;
  return kFileOk;
}

int writeHandle(v3File* file, const void* buffer, uint64_t count, uint64_t* done) {
  SysResult r = SysFileWrite(file->handle, buffer, count, done);
  if (r != SysResult::kOk) return transferError(r);
  file->position += *done;
  if ((file->flags & kFileFlush) != 0) std::fflush(nullptr);
  return kFileOk;
}

int wipeHandle(v3File* file, uint64_t offset) {
  uint64_t length = 0;
  if (SysFileLength(file->handle, &length) != SysResult::kOk) return kFileErrLength;
  int rc = seekHandle(file, offset);
  if (rc != kFileOk) return rc;

  static const unsigned char fallback[kWipeFallbackChunk] = {};
  void* allocated = v3Alloc(kWipeChunk, kMemOrdinary);
  const void* zeros = allocated != nullptr ? allocated : fallback;
  uint64_t chunk = allocated != nullptr ? kWipeChunk : kWipeFallbackChunk;

  uint64_t remaining = length > offset ? length - offset : 0;
  bool wrote = false;
  while (remaining > 0) {
    uint64_t done = 0;
    writeHandle(file, zeros, remaining < chunk ? remaining : chunk, &done);
    if (done == 0) break;
    wrote = true;
    remaining -= done;
  }
  // Without this the zeros may stay in the page cache and be dropped with the file, leaving the old
  // bytes on the device.
  if (wrote) SysFileSync(file->handle);
  v3Free(allocated);
  return kFileOk;
}

// True when the open file is a regular file that no other name links to: only then is content about
// to be discarded overwritten first, since through another name it is someone else's.
bool soleName(const v3File* file) {
  uint64_t length = 0;
  uint64_t links = 0;
  bool regular = false;
  return SysFileLinks(file->handle, &length, &links, &regular) == SysResult::kOk && regular && links == 1;
}

int truncateHandle(v3File* file, uint64_t length) {
  if (soleName(file)) wipeHandle(file, length);
  SysResult r = SysFileCut(file->handle, length);
  if (r == SysResult::kBadHandle || r == SysResult::kAccessDenied) return kFileErrSystem;
  file->size = length;
  seekHandle(file, length);
  return kFileOk;
}

}  // namespace

int v3PathNormalize(char* out, const char* path) {
  if (out == nullptr || path == nullptr) return -1;
  if (v3StrChr(path, kPathBaseMarker, kPathMaxLength) != nullptr) {
    if (v3StrLen(path) > kPathMaxLength) return -1;
    uint64_t k = 0;
    for (const char* p = path; *p != 0; ++p) {
      if (*p != kPathBaseMarker) out[k++] = *p;
    }
    out[k] = 0;
  } else if (v3StrCopy(out, path, kPathBufferSize) != 0) {
    return -1;
  }
  for (char* p = out; *p != 0; ++p) {
    if (*p == '/') *p = kSysPathSeparator;
  }
  return 0;
}

int v3FileOpen(v3File* file, const char* path, uint32_t flags, uint32_t lock) {
  if (file == nullptr) return kFileErrNotFound;
  if (file->open != 0) return kFileErrNotOpen;
  // Bits 0 to 6 are the only mode flags; lock modes are 0 to 3.
  constexpr uint32_t kFlagLimit = 128;
  constexpr uint32_t kLockLimit = 4;
  if (flags >= kFlagLimit || lock >= kLockLimit) return kFileErrMode;
  if ((lock & kFileLockShared) != 0 && (flags & kFileWrite) != 0) return kFileErrMode;
  if ((flags & kFileTruncate) != 0 && (flags & kFileWrite) == 0) return kFileErrMode;

  char native[kPathBufferSize];
  if (v3PathNormalize(native, path) != 0) return kFileErrPath;
  v3StrCopy(file->name, path, sizeof file->name);
  file->flags = flags;
  file->lock = lock;

  if ((flags & kFileProbe) != 0) {
    SysPathStatus status;
    SysResult r = SysPathStat(native, &status);
    if (r == SysResult::kOk) return kFileOk;
    return r == SysResult::kNotFound ? kFileErrNotFound : kFileErrSystem;
  }

  bool read = (flags & kFileRead) != 0;
  bool write = (flags & (kFileWrite | kFileAppend)) != 0;
  if (!read && !write) return kFileErrMode;
  SysAccess access = !write ? SysAccess::kReadOnly : (read ? SysAccess::kReadWrite : SysAccess::kWriteOnly);
  int64_t handle = -1;
  // An open that discards the content never goes through a symbolic link.
  const bool followLinks = (flags & kFileTruncate) == 0;
  SysResult r = SysFileOpen(native, access, (flags & kFileAppend) != 0, (flags & kFileCreate) != 0, &handle,
                            followLinks);
  if (r == SysResult::kNotFound) return kFileErrNotFound;
  if (r == SysResult::kReadOnlyFs) return kFileErrReadOnlyFs;
  if (r != SysResult::kOk) return kFileErrSystem;
  file->handle = handle;

  uint64_t length = 0;
  // A file that is empty already (one just created among them) is not cut again: on some file
  // systems a cut to length 0 makes the close wait until the new content is written out.
  if ((flags & kFileTruncate) != 0 && (SysFileLength(handle, &length) != SysResult::kOk || length > 0)) {
    int rc = truncateHandle(file, 0);
    if (rc != kFileOk) {
      SysFileClose(handle);
      file->handle = -1;
      return rc;
    }
  }
  uint64_t size = 0;
  if (SysFileLength(handle, &size) != SysResult::kOk) size = 0;
  file->size = size;
  uint64_t position = 0;
  if (SysFileTell(handle, &position) != SysResult::kOk) position = (flags & kFileAppend) != 0 ? size : 0;
  file->position = position;
  file->open = 1;
  return kFileOk;
}

int v3FileRead(void* buffer, uint64_t* outCount, v3File* file, uint64_t count) {
  if (outCount != nullptr) *outCount = 0;
  if (file == nullptr || outCount == nullptr) return kFileErrArgument;
  if (count >= kFileTransferLimit) return kFileErrCount;
  if (file->open == 0) return kFileErrNotOpen;
  if (buffer == nullptr && count > 0) return kFileErrArgument;
  uint64_t done = 0;
  SysResult r = SysFileRead(file->handle, buffer, count, &done);
  if (r != SysResult::kOk) return transferError(r);
  file->position += done;
  *outCount = done;
  return kFileOk;
}

int v3FileWrite(v3File* file, uint64_t* outCount, const void* buffer, uint64_t count) {
  if (outCount != nullptr) *outCount = 0;
  if (file == nullptr || outCount == nullptr) return kFileErrArgument;
  if (count >= kFileTransferLimit) return kFileErrCount;
  if (file->open == 0) return kFileErrNotOpen;
  if (buffer == nullptr && count > 0) return kFileErrArgument;
  return writeHandle(file, buffer, count, outCount);
}

int v3FileSeek(v3File* file, uint64_t offset) {
  if (file == nullptr) return kFileErrNotFound;
  if (file->open == 0) return kFileErrNotOpen;
  return seekHandle(file, offset);
}

int v3FileGetSize(uint64_t* outSize, v3File* file) {
  if (outSize == nullptr || file == nullptr) return kFileErrNotFound;
  if (file->open == 0) return kFileErrNotOpen;
  uint64_t length = 0;
  if (SysFileLength(file->handle, &length) != SysResult::kOk) return kFileErrLength;
  *outSize = length;
  return kFileOk;
}

int v3FileClose(v3File* file) {
  if (file == nullptr) return kFileErrNotFound;
  if (file->open == 0) return kFileErrNotOpen;
  if (SysFileClose(file->handle) != SysResult::kOk) return kFileErrNotFound;
  file->open = 0;
  file->lock = 0;
  file->handle = -1;
  return kFileOk;
}

int v3FileWipe(v3File* file, uint64_t offset) {
  if (file == nullptr) return kFileErrNotFound;
  if (file->open == 0) return kFileErrNotOpen;
  return wipeHandle(file, offset);
}

int v3FileTruncate(v3File* file, uint64_t length) {
  if (file == nullptr) return kFileErrNotFound;
  if (file->open == 0) return kFileErrNotOpen;
  return truncateHandle(file, length);
}

int v3FileDelete(const char* path) {
  char native[kPathBufferSize];
  if (v3PathNormalize(native, path) != 0) return kFileErrPath;
  // The content is overwritten only when it is this name's alone: a symbolic link is removed itself,
  // and a file with another name loses only this name.
  int64_t handle = -1;
  SysResult opened = SysFileOpenExisting(native, &handle);
  if (opened == SysResult::kOk) {
    v3File file{};
    file.handle = handle;
    file.flags = kFileWipeMode;
    file.open = 1;
    int rc = soleName(&file) ? wipeHandle(&file, 0) : kFileOk;
    v3FileClose(&file);
    if (rc != kFileOk) return rc;
  } else if (opened == SysResult::kNotFound) {
    return kFileOk;
  } else if (!SysPathIsSymbolicLink(native)) {
    return opened == SysResult::kReadOnlyFs ? kFileErrReadOnlyFs : kFileErrSystem;
  }
  SysResult r = SysPathRemove(native);
  return r == SysResult::kOk || r == SysResult::kNotFound ? kFileOk : kFileErrSystem;
}

int v3FileGetInfo(v3FileInfo* info, const char* path) {
  if (info == nullptr || path == nullptr) return kFileErrSystem;
  char native[kPathBufferSize];
  if (v3PathNormalize(native, path) != 0) return kFileErrPath;
  SysPathStatus status;
  SysResult r = SysPathStat(native, &status);
  if (r == SysResult::kNotFound) return kFileErrNotFound;
  if (r != SysResult::kOk) return kFileErrSystem;
  info->size = status.size;
  info->kind = status.kind;
  info->permissions = (status.ownerRead ? kFilePermRead : 0) + (status.ownerWrite ? kFilePermWrite : 0) +
                      (status.ownerExecute ? kFilePermExec : 0);
  info->modified = v3TimeFromUnix(status.modifiedUnix);
  info->changed = v3TimeFromUnix(status.changedUnix);
  info->accessed = v3TimeFromUnix(status.accessedUnix);
  return kFileOk;
}

int v3FileMakeExecutable(const char* path) {
  if (path == nullptr) return kFileErrSystem;
  char native[kPathBufferSize];
  if (v3PathNormalize(native, path) != 0) return kFileErrPath;
  SysResult r = SysPathMakeOwnerExecutable(native);
  if (r == SysResult::kOk) return kFileOk;
  return r == SysResult::kNotFound ? kFileErrNotFound : kFileErrSystem;
}
