#include "base/platform/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/platform/file_system.h"

namespace {

// Size of the zero block written over discarded content.
constexpr size_t kWipeChunk = 4096;
// Room the temporary name adds to the path: "." + up to 20 digits of the process id + ".tmp".
constexpr size_t kTempSuffixRoom = 32;

int CodeOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kFileErrNotFound;
    case EROFS:
      return kFileErrReadOnlyFs;
    case ENAMETOOLONG:
      return kFileErrPath;
    default:
      return kFileErrSystem;
  }
}

bool WriteAll(int fd, const void* data, uint64_t size) {
  uint64_t done = 0;
  return SysFileWrite(fd, data, size, &done) == SysResult::kOk && done == size;
}

// Overwrites the whole file behind fd with zeros and flushes it.
void WipeDescriptor(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (SysFileSeek(fd, 0) != SysResult::kOk) return;
  static const unsigned char zeros[kWipeChunk] = {};
  uint64_t left = static_cast<uint64_t>(st.st_size);
  while (left > 0) {
    const uint64_t part = left < kWipeChunk ? left : kWipeChunk;
    if (!WriteAll(fd, zeros, part)) return;
    left -= part;
  }
  SysFileSync(fd);
}

// The directory part of path ("." when it has none), into out.
void DirectoryOf(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    snprintf(out, size, ".");
  } else if (slash == path) {
    snprintf(out, size, "/");
  } else {
    snprintf(out, size, "%.*s", static_cast<int>(slash - path), path);
  }
}

void SyncDirectory(const char* path) {
  char dir[PATH_MAX];
  DirectoryOf(path, dir, sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Renames temp over path. The replaced content is then overwritten with zeros, through a
// descriptor opened before the rename, when no name links to it any more (a file with another hard
// link is still someone's data; an executable that is running cannot be opened for writing and is
// left alone). With syncDirectory the directory is flushed first, so that a crash cannot bring back
// a name whose content was wiped. 0, or the code of the failed rename (temp is then left in place).
int RenameOver(const char* temp, const char* path, bool syncDirectory) {
  int old = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (rename(temp, path) != 0) {
    int err = errno;
    if (old >= 0) close(old);
    return CodeOf(err);
  }
  if (syncDirectory) SyncDirectory(path);
  if (old >= 0) {
    struct stat st;
    if (fstat(old, &st) == 0 && st.st_nlink == 0) WipeDescriptor(old);
    close(old);
  }
  return kFileOk;
}

}  // namespace

int v3FileReplace(const char* path, const void* data, uint64_t size) {
  if (path == nullptr || path[0] == 0 || (data == nullptr && size > 0)) return kFileErrSystem;
  size_t pathLength = strlen(path);
  if (pathLength + kTempSuffixRoom >= PATH_MAX) return kFileErrPath;
  // One temporary name per process: saves within a process are serialised by their callers, and two
  // processes saving in the same directory never share a temporary file.
  char temp[PATH_MAX];
  snprintf(temp, sizeof temp, "%s.%ld.tmp", path, static_cast<long>(getpid()));

  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return CodeOf(errno);
  // A temporary file left by an earlier process with the same id may carry other permissions.
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, data, size) || fsync(fd) != 0) {
    int err = errno;
    WipeDescriptor(fd);
    close(fd);
    unlink(temp);
    return CodeOf(err);
  }
  int rc = RenameOver(temp, path, true);
  if (rc != kFileOk) {
    WipeDescriptor(fd);
    unlink(temp);
  }
  close(fd);
  return rc;
}

int v3FileRenameOver(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || from[0] == 0 || to[0] == 0) return kFileErrSystem;
  return RenameOver(from, to, false);
}

int v3DirWritable(const char* path) {
  if (path == nullptr) return 0;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return access(path, W_OK | X_OK) == 0 ? 1 : 0;
}

int v3SetCurrentDir(const char* path) {
  if (path == nullptr) return -1;
  return chdir(path) == 0 ? 0 : -1;
}
