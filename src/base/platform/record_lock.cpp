#include "base/platform/record_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform/dir_reader.h"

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

// Whether a lock conflicting with a write lock on fd is held, and by which process id (0 when the
// holder is outside this process's PID namespace, -1 for a lock of an open file). false with errno set when
// it cannot be asked.
bool askConflict(int fd, bool* held, int64_t* holder) {
  struct flock query = wholeFileWriteLock();
  int result;
  do {
    result = ::fcntl(fd, F_GETLK, &query);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  *held = query.l_type != F_UNLCK;
  *holder = *held ? static_cast<int64_t>(query.l_pid) : 0;
  return true;
}

// The process id that holds a lock conflicting with a write lock on fd, 0 when none (or when its id
// cannot be seen from here); -1 on failure.
int64_t conflictingHolder(int fd) {
  bool held = false;
  int64_t holder = 0;
  return askConflict(fd, &held, &holder) ? holder : -1;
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

SysResult SysLockTakeOnOpenFile(const char* path, int64_t* handle) {
  int64_t opened = -1;
  const SysResult open = SysFileOpen(path, SysAccess::kReadWrite, false, false, &opened);
  if (open != SysResult::kOk) return open;
  const int fd = static_cast<int>(opened);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    ::close(fd);
    return SysResult::kNotRegularFile;
  }
  struct flock lock = wholeFileWriteLock();
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result < 0 && errno == EINTR);
  if (result == 0) {
    *handle = opened;
    return SysResult::kOk;
  }
  const int error = errno;
  ::close(fd);
  return error == EACCES || error == EAGAIN ? SysResult::kExists : SysResultFromErrno(error);
}

SysResult SysLockHolderAt(int64_t dir, const char* name, bool* held, int64_t* holder) {
  *held = false;
  *holder = 0;
  int64_t opened = -1;
  const SysResult open = SysOpenRegularFileAt(dir, name, &opened);
  if (open != SysResult::kOk) return open;
  const bool asked = askConflict(static_cast<int>(opened), held, holder);
  const int error = errno;
  ::close(static_cast<int>(opened));
  return asked ? SysResult::kOk : SysResultFromErrno(error);
}
