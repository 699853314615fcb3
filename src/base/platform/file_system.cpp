/*
 * Turns POSIX file and directory calls into functions that return a SysResult and pass their data
 * back through pointers. A file handle is a descriptor widened to int64_t, while the handle of a
 * directory listing is a DIR pointer, so the two kinds must not be mixed. Errno values are
 * translated by SysResultFromErrno right after the failing call, before another call can overwrite
 * them. The position and flags of an open file live in the kernel, and the caller owns each handle
 * until it closes it.
 */
#include "base/platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/file.h"

namespace {

// Files the layer creates: readable and writable by the owner only.
constexpr mode_t kCreatedFileMode = 0600;
// Directories get the system's usual permissions, narrowed by the process's umask.
constexpr mode_t kCreatedDirMode = 0777;

int fd(int64_t handle) { return static_cast<int>(handle); }

}  // namespace

// Several errno values share one result, so the exact number is lost here. ELOOP stands both for a
// link refused under O_NOFOLLOW and for a chain of links that is too long. EINTR has no case and
// would give kOther, so callers that retry must test errno first.
SysResult SysResultFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return SysResult::kNotFound;
    case EACCES:
    case EPERM:
      return SysResult::kAccessDenied;
    case EROFS:
      return SysResult::kReadOnlyFs;
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return SysResult::kInvalidName;
    case ENOTDIR:
      return SysResult::kNotDirectory;
    case EEXIST:
      return SysResult::kExists;
    case EBADF:
      return SysResult::kBadHandle;
    case ENOSPC:
    case EDQUOT:
      return SysResult::kNoSpace;
    case EISDIR:
      return SysResult::kIsDirectory;
    case EIO:
      return SysResult::kIoError;
    case ENXIO:  // what a non-blocking open gives for a pipe without reader, a socket or a lone device
      return SysResult::kNotRegularFile;
    default:
      return SysResult::kOther;
  }
}

SysResult SysFileOpen(const char* path, SysAccess access, bool append, bool create, int64_t* handle,
                      bool followLinks) {
  // Set in the open itself: a later fcntl would leave a gap in which another thread could start a
  // child that inherits the descriptor.
  int flags = O_CLOEXEC;
  switch (access) {
    case SysAccess::kReadOnly:
      flags |= O_RDONLY;
      break;
    case SysAccess::kWriteOnly:
      flags |= O_WRONLY;
      break;
    case SysAccess::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  // With O_APPEND each write goes to the end of the file, whatever position SysFileSeek has set.
  if (append) flags |= O_APPEND;
  // Neither O_EXCL nor O_TRUNC is added, so an existing file opens with its content and
  // permissions intact.
  if (create) flags |= O_CREAT;
  if (!followLinks) flags |= O_NOFOLLOW;
  int result;
  // Not blocking in the open: a named pipe in a file's place must not hold the process there. Once
  // open, the descriptor blocks as usual again.
  do {
    result = ::open(path, flags | O_NONBLOCK, kCreatedFileMode);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return SysResultFromErrno(errno);
  // F_SETFL replaces the whole set of status flags, so the current ones are read first; otherwise
  // O_APPEND would be lost.
  const int status = ::fcntl(result, F_GETFL);
  if (status >= 0) ::fcntl(result, F_SETFL, status & ~O_NONBLOCK);
  *handle = result;
  return SysResult::kOk;
}

// Fewer bytes than count is a normal success, so a caller that needs them all must call again
// until *done is 0.
SysResult SysFileRead(int64_t handle, void* buffer, uint64_t count, uint64_t* done) {
  *done = 0;
  ssize_t got;
  do {
    got = ::read(fd(handle), buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return SysResultFromErrno(errno);
  *done = static_cast<uint64_t>(got);
  return SysResult::kOk;
}

SysResult SysFileWrite(int64_t handle, const void* buffer, uint64_t count, uint64_t* done) {
  *done = 0;
  const char* bytes = static_cast<const char*>(buffer);
  // If 6 of 10 bytes are written and the next write fails, the result is kOk with *done at 6.
  // Callers must therefore compare *done with count; the error itself shows only when a call fails
  // before any progress.
  while (*done < count) {
    ssize_t put = ::write(fd(handle), bytes + *done, count - *done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return *done > 0 ? SysResult::kOk : SysResultFromErrno(errno);
    // A write that takes nothing and reports no error would otherwise repeat forever; this also
    // ends in kOk with *done short of count.
    if (put == 0) break;
    *done += static_cast<uint64_t>(put);
  }
  return SysResult::kOk;
}

// A position past the end is accepted; the file grows only when something is written there.
SysResult SysFileSeek(int64_t handle, uint64_t offset) {
  if (::lseek(fd(handle), static_cast<off_t>(offset), SEEK_SET) < 0) return SysResultFromErrno(errno);
  return SysResult::kOk;
}

SysResult SysFileTell(int64_t handle, uint64_t* position) {
  off_t at = ::lseek(fd(handle), 0, SEEK_CUR);
  if (at < 0) return SysResultFromErrno(errno);
  *position = static_cast<uint64_t>(at);
  return SysResult::kOk;
}

SysResult SysFileLength(int64_t handle, uint64_t* length) {
  struct stat st;
  if (::fstat(fd(handle), &st) != 0) return SysResultFromErrno(errno);
  *length = static_cast<uint64_t>(st.st_size);
  return SysResult::kOk;
}

// A length beyond the current end extends the file with zero bytes. The file position does not
// move, so after a cut it may lie past the end.
SysResult SysFileCut(int64_t handle, uint64_t length) {
  int result;
  do {
    result = ::ftruncate(fd(handle), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return SysResultFromErrno(errno);
  return SysResult::kOk;
}

// fdatasync also writes the metadata needed to read the data back, such as a changed size, but may
// leave out the time stamps.
SysResult SysFileSync(int64_t handle) {
  if (::fdatasync(fd(handle)) != 0) return SysResultFromErrno(errno);
  return SysResult::kOk;
}

SysResult SysFileClose(int64_t handle) {
  // The descriptor is gone after close even when it reports EINTR, so it is never retried.
  if (::close(fd(handle)) != 0 && errno != EINTR) return SysResultFromErrno(errno);
  return SysResult::kOk;
}

SysResult SysPathStat(const char* path, SysPathStatus* status) { return SysStatAt(AT_FDCWD, path, status); }

// dir must be a descriptor or AT_FDCWD, not the DIR pointer that SysDirOpen gives. The flags are
// 0, so a link that leads nowhere gives kNotFound. On failure *status is left untouched.
SysResult SysStatAt(int64_t dir, const char* name, SysPathStatus* status) {
  struct stat st;
  if (::fstatat(fd(dir), name, &st, 0) != 0) return SysResultFromErrno(errno);
  status->size = static_cast<uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) {
    status->kind = kFileKindRegular;
  } else if (S_ISDIR(st.st_mode)) {
    status->kind = kFileKindDirectory;
  } else if (S_ISCHR(st.st_mode)) {
    status->kind = kFileKindCharDevice;
  } else if (S_ISFIFO(st.st_mode)) {
    status->kind = kFileKindFifo;
  } else if (S_ISSOCK(st.st_mode)) {
    status->kind = kFileKindSocket;
  } else {
    status->kind = kFileKindOther;
  }
  // These are the owner's mode bits only; they do not tell whether this process may use the file.
  status->ownerRead = (st.st_mode & S_IRUSR) != 0;
  status->ownerWrite = (st.st_mode & S_IWUSR) != 0;
  status->ownerExecute = (st.st_mode & S_IXUSR) != 0;
  status->modifiedUnix = st.st_mtime;
  status->changedUnix = st.st_ctime;
  status->accessedUnix = st.st_atime;
  return SysResult::kOk;
}

// A failing lstat, for instance on a missing path, also gives false.
bool SysPathIsSymbolicLink(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// unlink removes a symbolic link itself, not its target, and refuses a directory.
SysResult SysPathRemove(const char* path) {
  if (::unlink(path) != 0) return SysResultFromErrno(errno);
  return SysResult::kOk;
}

SysResult SysPathMakeOwnerExecutable(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return SysResultFromErrno(errno);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits:
  // mode 0644 becomes 0744.
  if (::chmod(path, (st.st_mode & 07777) | S_IXUSR) != 0) return SysResultFromErrno(errno);
  return SysResult::kOk;
}

SysResult SysDirMake(const char* path) {
  if (::mkdir(path, kCreatedDirMode) != 0) return SysResultFromErrno(errno);
  return SysResult::kOk;
}

SysResult SysDirOpen(const char* path, int64_t* handle, char* firstEntry, uint64_t entrySize) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return SysResultFromErrno(errno);
  // The listing's descriptor must not leak into child processes either.
  ::fcntl(::dirfd(dir), F_SETFD, FD_CLOEXEC);
  if (entrySize > 0) firstEntry[0] = 0;
  errno = 0;
  struct dirent* entry = ::readdir(dir);
  if (entry != nullptr && entrySize > 0) {
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand:
    // with entrySize 4, "notes" becomes "not". The order is the file system's, so the first entry
    // may well be "." or "..".
    std::strncpy(firstEntry, entry->d_name, entrySize - 1);
    firstEntry[entrySize - 1] = 0;
  }
  *handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(dir));
  return SysResult::kOk;
}

// closedir releases the descriptor along with the listing. Zero counts as no listing and is
// ignored.
void SysDirClose(int64_t handle) {
  if (handle != 0) ::closedir(reinterpret_cast<DIR*>(static_cast<intptr_t>(handle)));
}
