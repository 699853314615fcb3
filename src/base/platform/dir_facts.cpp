#include "base/platform/dir_facts.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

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
