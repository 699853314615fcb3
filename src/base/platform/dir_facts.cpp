#include "base/platform/dir_facts.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>

SysResult SysDirNames(const char* path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return SysResultFromErrno(errno);
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  return error == 0 ? SysResult::kOk : SysResultFromErrno(error);
}

SysResult SysFreeBytes(const char* path, uint64_t* bytes) {
  struct statvfs facts {};
  int result;
  do {
    result = ::statvfs(path, &facts);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return SysResultFromErrno(errno);
  *bytes = static_cast<uint64_t>(facts.f_bavail) * static_cast<uint64_t>(facts.f_frsize);
  return SysResult::kOk;
}

SysResult SysAbsolutePath(const char* path, std::string* absolute) {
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
