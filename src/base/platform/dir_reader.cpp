#include "base/platform/dir_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

namespace {

int fd(int64_t handle) { return static_cast<int>(handle); }

// Opens name under dir with the flags, retrying on EINTR: the descriptor, or -1 with errno set.
int openAt(int64_t dir, const char* name, int flags) {
  int opened;
  do {
    opened = ::openat(fd(dir), name, flags | O_CLOEXEC | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  return opened;
}

// A directory handle is a path descriptor: it needs no read permission on the directory itself
// (only its listing does), and a directory that may not be entered is refused at once.
SysResult openDirectory(int dir, const char* name, int64_t* handle) {
  int opened;
  do {
    opened = ::openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return SysResultFromErrno(errno);
  struct stat self {};
  if (::fstatat(opened, ".", &self, 0) != 0) {
    const int error = errno;
    ::close(opened);
    return SysResultFromErrno(error);
  }
  *handle = opened;
  return SysResult::kOk;
}

}  // namespace

SysResult SysDirReaderOpen(const char* path, int64_t* handle) {
  return openDirectory(AT_FDCWD, path, handle);
}

SysResult SysDirReaderOpenAt(int64_t dir, const char* name, int64_t* handle) {
  return openDirectory(fd(dir), name, handle);
}

void SysDirReaderClose(int64_t handle) {
  if (handle >= 0) ::close(fd(handle));
}

SysResult SysOpenRegularFileAt(int64_t dir, const char* name, int64_t* handle) {
  // The kind is asked first so that a FIFO or a device is never opened at all; a name replaced by
  // one in between is opened without waiting (O_NONBLOCK) and refused by the second look.
  struct stat before {};
  if (::fstatat(fd(dir), name, &before, 0) != 0) return SysResultFromErrno(errno);
  if (S_ISDIR(before.st_mode)) return SysResult::kIsDirectory;
  if (!S_ISREG(before.st_mode)) return SysResult::kNotRegularFile;
  const int opened = openAt(dir, name, O_RDONLY | O_NONBLOCK);
  if (opened < 0) return SysResultFromErrno(errno);
  struct stat after {};
  const bool known = ::fstat(opened, &after) == 0;
  const int error = errno;
  if (!known || !S_ISREG(after.st_mode)) {
    ::close(opened);
    if (!known) return SysResultFromErrno(error);
    return S_ISDIR(after.st_mode) ? SysResult::kIsDirectory : SysResult::kNotRegularFile;
  }
  *handle = opened;
  return SysResult::kOk;
}

SysResult SysReadRegularFileAt(int64_t dir, const char* name, uint64_t limit, bool fromEnd,
                               std::string* bytes, SysReadFacts* facts) {
  bytes->clear();
  int64_t handle = -1;
  const SysResult opened = SysOpenRegularFileAt(dir, name, &handle);
  if (opened != SysResult::kOk) return opened;
  const int file = fd(handle);
  struct stat status {};
  SysResult result = ::fstat(file, &status) == 0 ? SysResult::kOk : SysResultFromErrno(errno);
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (facts != nullptr) {
    facts->size = size;
    facts->modifiedUnix = static_cast<int64_t>(status.st_mtim.tv_sec);
  }
  const uint64_t start = fromEnd && size > limit ? size - limit : 0;
  std::string buffer(limit, '\0');
  uint64_t total = 0;
  while (result == SysResult::kOk && total < limit) {
    const ssize_t got =
        ::pread(file, buffer.data() + total, limit - total, static_cast<off_t>(start + total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = SysResultFromErrno(errno);
    } else if (got == 0) {
      break;
    } else {
      total += static_cast<uint64_t>(got);
    }
  }
  ::close(file);
  buffer.resize(total);
  *bytes = std::move(buffer);
  return result;
}

SysResult SysDirReaderNames(int64_t dir, std::vector<std::string>* names) {
  names->clear();
  // The listing gets a descriptor of its own: closedir closes it, the caller's stays open.
  const int own = openAt(dir, ".", O_RDONLY | O_DIRECTORY);
  if (own < 0) return SysResultFromErrno(errno);
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    const int error = errno;
    ::close(own);
    return SysResultFromErrno(error);
  }
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(listing);
  return error == 0 ? SysResult::kOk : SysResultFromErrno(error);
}

SysResult SysDirReaderFreeBytes(int64_t dir, uint64_t* bytes) {
  struct statvfs facts {};
  int result;
  do {
    result = ::fstatvfs(fd(dir), &facts);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return SysResultFromErrno(errno);
  *bytes = static_cast<uint64_t>(facts.f_bavail) * static_cast<uint64_t>(facts.f_frsize);
  return SysResult::kOk;
}
