#include "base/platform/dir_facts.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

SysResult SysAbsolutePath(const char* path, std::string* absolute) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return SysResultFromErrno(errno);
  *absolute = resolved;
  ::free(resolved);
  return SysResult::kOk;
}
