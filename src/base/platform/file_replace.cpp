#include "base/platform/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files created for a save: readable and writable by the owner only.
constexpr mode_t kSavedFileMode = 0600;

SysResult openRetrying(const char* path, int flags, int64_t* handle) {
  int result;
  do {
    // Not blocking: a named pipe in the file's place fails the open (kNotRegularFile) instead of holding
    // the process until a reader comes; a regular file takes no notice.
    result = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kSavedFileMode);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return SysResultFromErrno(errno);
  *handle = result;
  return SysResult::kOk;
}

}  // namespace

SysResult SysFileOpenFresh(const char* path, int64_t* handle) {
  SysResult r = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, handle);
  if (r != SysResult::kOk) return r;
  // A file of that name left by an earlier process may carry other permissions.
  if (::fchmod(static_cast<int>(*handle), kSavedFileMode) != 0) {
    r = SysResultFromErrno(errno);
    ::close(static_cast<int>(*handle));
    return r;
  }
  return SysResult::kOk;
}

SysResult SysFileOpenExisting(const char* path, int64_t* handle) {
  return openRetrying(path, O_WRONLY, handle);
}

SysResult SysFileLinks(int64_t handle, uint64_t* length, uint64_t* links, bool* regular) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return SysResultFromErrno(errno);
  *length = static_cast<uint64_t>(st.st_size);
  *links = static_cast<uint64_t>(st.st_nlink);
  *regular = S_ISREG(st.st_mode);
  return SysResult::kOk;
}

SysResult SysPathRename(const char* from, const char* to, bool replace) {
  if (replace) return ::rename(from, to) == 0 ? SysResult::kOk : SysResultFromErrno(errno);
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return SysResult::kOk;
  if (errno != EINVAL && errno != ENOSYS) return SysResultFromErrno(errno);
  // A file system without the no-replace rename: a hard link fails on an existing name.
  if (::link(from, to) != 0) return SysResultFromErrno(errno);
  return ::unlink(from) == 0 ? SysResult::kOk : SysResultFromErrno(errno);
}

SysResult SysDirSync(const char* dir) {
  int fd;
  do {
    fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysResultFromErrno(errno);
  SysResult r = ::fsync(fd) == 0 ? SysResult::kOk : SysResultFromErrno(errno);
  ::close(fd);
  return r;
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
