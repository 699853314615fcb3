/*
 * Sums the disk blocks below a directory by a depth-first walk over directory descriptors, and
 * answers two single-call questions about a path: its resolved name and its group search bit.
 */
#include "base/platform/dir_facts.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Bytes that stat counts a block as.
constexpr uint64_t kStatBlockBytes = 512;

// Takes ownership of dirFd: closedir closes it, or close when fdopendir fails. Adds to *bytes
// without resetting it, so recursive calls share one total. With depthLeft 0, subdirectories count
// only their own blocks.
SysResult AddUsedBytes(int dirFd, uint32_t depthLeft, uint64_t* bytes) {
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(dirFd);
    return SysResultFromErrno(error);
  }
  for (;;) {
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat facts {};
    if (::fstatat(::dirfd(dir), entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) continue;
    *bytes += static_cast<uint64_t>(facts.st_blocks) * kStatBlockBytes;
    if (S_ISDIR(facts.st_mode) && depthLeft > 0) {
      // O_NOFOLLOW refuses a link put in the directory's place since fstatat looked.
      const int child =
          ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The result is dropped, so a subdirectory that cannot be read does not fail the whole sum.
      if (child >= 0) AddUsedBytes(child, depthLeft - 1, bytes);
    }
  }
  ::closedir(dir);
  return SysResult::kOk;
}

}  // namespace

SysResult SysDirUsedBytes(const char* path, uint32_t maxDepth, uint64_t* bytes) {
  *bytes = 0;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysResultFromErrno(errno);
  return AddUsedBytes(fd, maxDepth, bytes);
}

SysResult SysAbsolutePath(const char* path, std::string* absolute) {
  // Given a null buffer, realpath allocates the result, hence the free below.
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return SysResultFromErrno(errno);
  *absolute = resolved;
  ::free(resolved);
  return SysResult::kOk;
}

bool SysDirGroupSearchable(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IXGRP) != 0;
}
