#include "base/platform/process_group.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Group ids the system can hold; anything else is refused before it reaches kill(), where 0 or a
// negative value would name the caller's own group or every process.
bool validGroup(int64_t pgid) { return pgid > 1 && pgid <= static_cast<int64_t>(INT32_MAX); }

}  // namespace

int SysProcessGroupStop(int64_t pgid) {
  if (!validGroup(pgid)) return -1;
  return kill(static_cast<pid_t>(-pgid), SIGSTOP) == 0 ? 0 : -1;
}

int SysProcessGroupContinue(int64_t pgid) {
  if (!validGroup(pgid)) return -1;
  return kill(static_cast<pid_t>(-pgid), SIGCONT) == 0 ? 0 : -1;
}

int64_t SysProcessGroupOf(int64_t pid) {
  if (pid <= 0 || pid > static_cast<int64_t>(INT32_MAX)) return -1;
  return getpgid(static_cast<pid_t>(pid));
}

int64_t SysSessionOf(int64_t pid) {
  if (pid <= 0 || pid > static_cast<int64_t>(INT32_MAX)) return -1;
  return getsid(static_cast<pid_t>(pid));
}

int64_t SysParentOf(int64_t pid) {
  if (pid <= 0 || pid > static_cast<int64_t>(INT32_MAX)) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  char text[512];
  const size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[got] = '\0';
  // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after the last ')'.
  const char* close = std::strrchr(text, ')');
  long long parent = -1;
  char state = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %lld", &state, &parent) != 2) return -1;
  return parent;
}
