#include "base/platform/record_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// An attempt that finds the holder gone by the time it asks for its id tries this many times in all.
constexpr int kTakeAttempts = 3;

struct flock wholeFileWriteLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however long it grows
  return lock;
}

// The process id that holds a lock conflicting with a write lock on fd, 0 when none; -1 on failure.
int64_t conflictingHolder(int fd) {
  struct flock query = wholeFileWriteLock();
  int result;
  do {
    result = ::fcntl(fd, F_GETLK, &query);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return -1;
  return query.l_type == F_UNLCK ? 0 : static_cast<int64_t>(query.l_pid);
}

}  // namespace

SysResult SysLockTake(const char* path, int64_t* handle, int64_t* holder) {
  *holder = 0;
  int64_t opened = -1;
  SysResult open = SysFileOpen(path, SysAccess::kReadWrite, false, true, &opened);
  if (open != SysResult::kOk) return open;
  const int fd = static_cast<int>(opened);
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    struct flock lock = wholeFileWriteLock();
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      *handle = opened;
      return SysResult::kOk;
    }
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) break;
    const int64_t pid = conflictingHolder(fd);
    if (pid != 0) {
      *holder = pid > 0 ? pid : 0;
      ::close(fd);
      return SysResult::kExists;
    }
  }
  const int error = errno;
  ::close(fd);
  return error == EACCES || error == EAGAIN ? SysResult::kExists : SysResultFromErrno(error);
}

SysResult SysLockHolder(const char* path, int64_t* holder) {
  *holder = 0;
  int64_t opened = -1;
  SysResult open = SysFileOpen(path, SysAccess::kReadOnly, false, false, &opened);
  if (open != SysResult::kOk) return open;
  const int64_t pid = conflictingHolder(static_cast<int>(opened));
  const int error = errno;
  ::close(static_cast<int>(opened));
  if (pid < 0) return SysResultFromErrno(error);
  *holder = pid;
  return SysResult::kOk;
}
