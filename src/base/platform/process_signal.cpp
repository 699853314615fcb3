#include "base/platform/process_signal.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/platform/own_files.h"

struct PlatformSemaphore {
  sem_t* handle;
};

namespace {

// System names are "/" + the name; the layer's names are far shorter than this.
constexpr size_t kSystemNameSize = 160;
// Owner-only, so no other user can signal our processes or watch their semaphores.
constexpr mode_t kSemaphoreMode = 0600;
// Room for "/proc/<pid>/stat" and for the start of that file up to the state letter.
constexpr size_t kProcPathSize = 64;
constexpr size_t kProcStatPrefix = 512;

bool SystemName(char* out, const char* name) {
  if (name == nullptr) return false;
  int written = std::snprintf(out, kSystemNameSize, "/%s", name);
  return written > 1 && static_cast<size_t>(written) < kSystemNameSize;
}

// Ids that kill() and waitid() take as one process: 0 and negative values address groups.
bool ValidPid(uint64_t pid) { return pid != 0 && pid <= static_cast<uint64_t>(INT_MAX); }

// True when /proc shows the process as a zombie (ended, waiting for its parent) or dead.
bool ProcShowsEnded(pid_t pid) {
  char path[kProcPathSize];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no /proc: trust kill()
  char text[kProcStatPrefix + 1];
  ssize_t got = read(fd, text, kProcStatPrefix);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // The state letter follows the command name, which is in parentheses and may contain any byte.
  const char* paren = std::strrchr(text, ')');
  if (paren == nullptr || paren[1] != ' ' || paren[2] == '\0') return false;
  return paren[2] == 'Z' || paren[2] == 'X';
}

// Where the C library keeps named semaphores: a file "sem." + the name for each.
constexpr const char* kSemaphoreDir = "/dev/shm";
constexpr const char* kSemaphoreFilePrefix = "sem.";

}  // namespace

PlatformSemaphore* PlatformSemaphoreCreate(const char* name) {
  char full[kSystemNameSize];
  if (!SystemName(full, name)) return nullptr;
  sem_unlink(full);
  sem_t* handle = sem_open(full, O_CREAT | O_EXCL, kSemaphoreMode, 0);
  if (handle == SEM_FAILED) return nullptr;
  PlatformSemaphore* semaphore = new (std::nothrow) PlatformSemaphore{handle};
  if (semaphore == nullptr) {
    sem_close(handle);
    sem_unlink(full);
  }
  return semaphore;
}

int PlatformSemaphoreWait(PlatformSemaphore* semaphore) {
  if (semaphore == nullptr) return -1;
  while (sem_wait(semaphore->handle) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int PlatformSemaphoreReleaseByName(const char* name) {
  char full[kSystemNameSize];
  if (!SystemName(full, name)) return -1;
  sem_t* handle = sem_open(full, 0);
  if (handle == SEM_FAILED) return -1;
  int value = 0;
  int result = sem_getvalue(handle, &value) == 0 ? 0 : -1;
  // The semaphore counts to 1 at most: a release already pending delivers the signal anyway.
  if (result == 0 && value < 1) result = sem_post(handle) == 0 ? 0 : -1;
  sem_close(handle);
  return result;
}

void PlatformSemaphoreClose(PlatformSemaphore* semaphore) {
  if (semaphore == nullptr) return;
  sem_close(semaphore->handle);
  delete semaphore;
}

void PlatformSemaphoreUnlink(const char* name) {
  char full[kSystemNameSize];
  if (SystemName(full, name)) sem_unlink(full);
}

void PlatformSemaphoreListOwn(std::vector<std::string>* names) {
  if (names == nullptr) return;
  std::vector<std::string> files;
  SysListOwnFiles(kSemaphoreDir, &files);
  const size_t prefix = std::strlen(kSemaphoreFilePrefix);
  for (const std::string& file : files) {
    if (file.size() > prefix && file.compare(0, prefix, kSemaphoreFilePrefix) == 0) {
      names->push_back(file.substr(prefix));
    }
  }
}

int PlatformProcessAlive(uint64_t pid) {
  if (!ValidPid(pid)) return -1;
  pid_t id = static_cast<pid_t>(pid);
  // Our own child: WNOWAIT reports an ended one without reaping it, so its parent still can.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    return info.si_pid == id ? -1 : 0;
  }
  if (kill(id, 0) != 0 && errno != EPERM) return -1;
  return ProcShowsEnded(id) ? -1 : 0;
}

int PlatformProcessKill(uint64_t pid) {
  if (!ValidPid(pid) || static_cast<pid_t>(pid) == getpid()) return -1;
  return kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 0 : -1;
}
