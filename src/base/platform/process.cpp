#include "base/platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/platform/core_confinement.h"

namespace {

// The nice value of a started process: the lowest priority there is.
constexpr int kChildNice = 19;
// Exit status of a child whose program could not be run (the parent has reported the failure).
constexpr int kExecFailedStatus = 127;
// Ended children whose status was read, kept so that later polls give the same answer; the client
// runs one core at a time, so a small ring suffices.
constexpr size_t kReapedMax = 64;

struct Reaped {
  pid_t pid;
  uint32_t code;
  int32_t signal;  // 0 for a process that exited
};

std::mutex reapedGuard;
Reaped reaped[kReapedMax];
size_t reapedNext = 0;
size_t reapedCount = 0;

// The system may give a new child the id of one that ended earlier: its kept status no longer
// belongs to that id.
void forgetReaped(pid_t child) {
  std::lock_guard<std::mutex> hold(reapedGuard);
  for (size_t i = 0; i < reapedCount; ++i) {
    if (reaped[i].pid == child) reaped[i].pid = 0;
  }
}

bool isSeparator(char c) { return c == ' ' || c == '\n'; }

std::vector<std::string> splitCommandLine(const char* line) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = line; *p != 0; ++p) {
    if (isSeparator(*p)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(*p);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void runChild(const char* path, char* const* argv, int reportFd, const ConfinementPlan* plan) {
  setsid();
  setpriority(PRIO_PROCESS, 0, kChildNice);
  struct sched_param param;
  std::memset(&param, 0, sizeof param);
  sched_setscheduler(0, SCHED_IDLE, &param);  // refused on some systems; nice 19 then stands alone
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (plan != nullptr) {
    ApplyConfinementInChild(*plan, reportFd, kExecFailedStatus);
    execve(path, argv, plan->envp.data());
  } else {
    execv(path, argv);
  }
  ChildReport report{ChildStep::kExec, errno, 1};
  ssize_t ignored = write(reportFd, &report, sizeof report);
  (void)ignored;
  _exit(kExecFailedStatus);
}

int32_t endSignal(int status) { return WIFSIGNALED(status) ? static_cast<int32_t>(WTERMSIG(status)) : 0; }

// Reads the child's reports until its exec closes the pipe (or it ends). true when one was fatal.
bool readReports(int fd, ConfinementPlan* plan) {
  bool fatal = false;
  for (;;) {
    ChildReport report{};
    ssize_t got = read(fd, &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) return fatal;
    if (report.fatal != 0) {
      fatal = true;
      if (plan != nullptr) plan->failure = report;
    } else if (plan != nullptr && plan->noteCount < kChildNotesMax) {
      plan->notes[plan->noteCount++] = report;
    }
  }
}

uint32_t statusCode(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return kProcessSignalBase + static_cast<uint32_t>(WTERMSIG(status));
  return kProcessUnknown;
}

}  // namespace

int SysProcessStart(const char* commandLine, uint64_t* pid, ConfinementPlan* plan) {
  if (pid == nullptr) return -1;
  *pid = 0;
  if (commandLine == nullptr) return -1;
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty()) return -1;
  std::string path = words[0].find('/') == std::string::npos ? "./" + words[0] : words[0];
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The child reports a failed step or exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) runChild(path.c_str(), argv.data(), report[1], plan);
  close(report[1]);
  const bool failed = readReports(report[0], plan);
  close(report[0]);
  if (failed) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  forgetReaped(child);
  *pid = static_cast<uint64_t>(child);
  return 0;
}

uint32_t SysProcessExitCode(uint64_t pid, SysKilledChildHook onKilled, int32_t* signal) {
  if (signal != nullptr) *signal = 0;
  if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return kProcessUnknown;
  pid_t id = static_cast<pid_t>(pid);
  std::lock_guard<std::mutex> hold(reapedGuard);
  for (size_t i = 0; i < reapedCount; ++i) {
    if (reaped[i].pid != id) continue;
    if (signal != nullptr) *signal = reaped[i].signal;
    return reaped[i].code;
  }
  // A first look leaves an ended child unreaped, so that its id cannot go to another process while
  // the hook cleans up after it.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int looked;
  do {
    looked = waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (looked < 0 && errno == EINTR);
  if (looked < 0) return kProcessUnknown;
  if (info.si_pid != id) return kProcessStillActive;
  if (onKilled != nullptr && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) onKilled(pid);
  int status = 0;
  pid_t result;
  do {
    result = waitpid(id, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return kProcessStillActive;
  if (result < 0) return kProcessUnknown;
  uint32_t code = statusCode(status);
  if (signal != nullptr) *signal = endSignal(status);
  reaped[reapedNext] = Reaped{id, code, endSignal(status)};
  reapedNext = (reapedNext + 1) % kReapedMax;
  if (reapedCount < kReapedMax) ++reapedCount;
  return code;
}

bool SysSignalComesFromOutside(int32_t signal) {
  switch (signal) {
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
      return true;
    default:
      return false;
  }
}

const char* SysSignalName(int32_t signal) {
  // The names of the signals that end a core, either way it can end; others go by number.
  static constexpr struct {
    int number;
    const char* name;
  } kNames[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"},
                {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
                {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"},   {SIGXFSZ, "SIGXFSZ"}, {SIGXCPU, "SIGXCPU"},
                {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                {SIGTRAP, "SIGTRAP"}, {SIGQUIT, "SIGQUIT"}};
  for (const auto& entry : kNames) {
    if (entry.number == signal) return entry.name;
  }
  return nullptr;
}
