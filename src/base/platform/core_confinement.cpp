#include "base/platform/core_confinement.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/close_range.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/platform/landlock_abi.h"
#include "base/platform/seccomp_program.h"

namespace {

namespace ll = landlock;

// The descriptor limit of a core: far more than a computation with a handful of files needs.
constexpr uint64_t kCoreDescriptorLimit = 1024;
// Bytes of the core's file read to find its interpreter: a "#!" line or the ELF program headers,
// which linkers place at the start of the file.
constexpr size_t kExecutableHeadBytes = 4096;
// An interpreter may itself have one (a script run by a dynamically linked shell); no deeper.
constexpr int kInterpreterDepthMax = 2;
// The search path of a core's clean environment.
constexpr const char* kCorePath = "PATH=/usr/local/bin:/usr/bin:/bin";

// Directories of the dynamic loader's libraries and its cache: read only.
const char* const kLibraryPaths[] = {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/etc/ld.so.cache"};
// Where the C library keeps named semaphores.
constexpr const char* kSemaphoreDir = "/dev/shm";

// What the core may do in its work directory: everything on files and directories it makes there,
// but no device, socket, pipe or link files, and nothing run from there.
constexpr uint64_t kWorkRights = ll::kFsReadFile | ll::kFsWriteFile | ll::kFsReadDir | ll::kFsRemoveDir |
                                 ll::kFsRemoveFile | ll::kFsMakeDir | ll::kFsMakeReg | ll::kFsTruncate |
                                 ll::kFsRefer;
// Semaphores: created through a temporary file and a link in the same directory, then opened,
// written by mapping and removed.
constexpr uint64_t kSemaphoreRights =
    ll::kFsReadFile | ll::kFsWriteFile | ll::kFsRemoveFile | ll::kFsMakeReg | ll::kFsTruncate;
constexpr uint64_t kReadRights = ll::kFsReadFile | ll::kFsReadDir;
constexpr uint64_t kRunRights = ll::kFsExecute | ll::kFsReadFile;

// Sanitizer builds keep their runtime's options in the core's environment, so that the core's
// runtime behaves as the tests asked (a leak check at exit would trace threads, which the filter
// refuses).
const char* const kSanitizerVariables[] = {
#if defined(__SANITIZE_ADDRESS__)
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
#endif
#if defined(__SANITIZE_THREAD__)
    "TSAN_OPTIONS",
#endif
    nullptr};

long LandlockCreate(const ll::RulesetAttr* attr, size_t size, uint32_t flags) {
  return syscall(ll::kCreateRulesetCall, attr, size, flags);
}

long LandlockAddPath(int rulesetFd, int pathFd, uint64_t rights) {
  ll::PathBeneathAttr rule{rights, pathFd};
  return syscall(ll::kAddRuleCall, rulesetFd, ll::kRulePathBeneath, &rule, 0);
}

// The interpreter the kernel runs for the executable at path: a "#!" line's program or an ELF
// file's PT_INTERP. "" when it has none (or cannot be read).
std::string InterpreterOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char head[kExecutableHeadBytes];
  ssize_t got = pread(fd, head, sizeof head, 0);
  std::string interpreter;
  if (got > 2 && head[0] == '#' && head[1] == '!') {
    size_t at = 2;
    while (at < static_cast<size_t>(got) && (head[at] == ' ' || head[at] == '\t')) ++at;
    size_t end = at;
    while (end < static_cast<size_t>(got) && head[end] != ' ' && head[end] != '\t' && head[end] != '\n')
      ++end;
    interpreter.assign(head + at, end - at);
  } else if (got >= static_cast<ssize_t>(sizeof(Elf64_Ehdr)) && std::memcmp(head, ELFMAG, SELFMAG) == 0 &&
             head[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr header;
    std::memcpy(&header, head, sizeof header);
    for (uint32_t i = 0; i < header.e_phnum; ++i) {
      const uint64_t at = header.e_phoff + static_cast<uint64_t>(i) * header.e_phentsize;
      if (header.e_phentsize < sizeof(Elf64_Phdr) || at + sizeof(Elf64_Phdr) > static_cast<uint64_t>(got))
        break;
      Elf64_Phdr entry;
      std::memcpy(&entry, head + at, sizeof entry);
      if (entry.p_type != PT_INTERP || entry.p_filesz == 0 || entry.p_filesz > PATH_MAX) continue;
      std::vector<char> name(entry.p_filesz);
      if (pread(fd, name.data(), name.size(), static_cast<off_t>(entry.p_offset)) ==
          static_cast<ssize_t>(name.size())) {
        interpreter.assign(name.data(), strnlen(name.data(), name.size()));
      }
      break;
    }
  }
  close(fd);
  return interpreter;
}

// Builds the ruleset of the plan; on failure the plan keeps no ruleset and names the call.
class RulesetBuilder {
 public:
  RulesetBuilder(const ConfinementRequest& request, ConfinementPlan* plan) : request_(request), plan_(plan) {}

  void Build() {
    long abi =
        Forced(LandlockCall::kCreateRuleset) ? -1 : LandlockCreate(nullptr, 0, ll::kCreateRulesetVersion);
    if (abi < 0) return Fail("landlock_create_ruleset", ForcedOr(LandlockCall::kCreateRuleset, errno));
    abi = std::min<long>(abi, ll::kAbiKnown);
    if (request_.abiCap > 0) abi = std::min<long>(abi, request_.abiCap);
    handled_ = ll::HandledFsRights(static_cast<int>(abi));
    ll::RulesetAttr attr{handled_, 0, 0};
    uint32_t pieces = kConfineFiles;
    if (abi >= ll::kAbiNetwork) {
      attr.handledAccessNet = ll::kNetBindTcp | ll::kNetConnectTcp;
      pieces |= kConfineNetwork;
    }
    if (abi >= ll::kAbiScopes) {
      attr.scoped = ll::kScopeAbstractUnixSocket;
      pieces |= kConfineAbstractSockets;
      if (request_.scopeSignals) {
        attr.scoped |= ll::kScopeSignal;
        pieces |= kConfineSignals;
      }
    }
    const long fd = LandlockCreate(&attr, sizeof attr, 0);
    if (fd < 0) return Fail("landlock_create_ruleset", errno);
    plan_->rulesetFd = static_cast<int>(fd);
    plan_->landlockAbi = static_cast<int>(abi);
    if (!AddRules()) return;
    plan_->inForce |= pieces;
  }

 private:
  bool Forced(LandlockCall call) const { return request_.forcedFailure == call; }
  int ForcedOr(LandlockCall call, int error) const { return Forced(call) ? request_.forcedErrno : error; }

  void Fail(const char* call, int error) {
    if (plan_->rulesetFd >= 0) close(plan_->rulesetFd);
    plan_->rulesetFd = -1;
    plan_->landlockAbi = 0;
    plan_->landlockCall = call;
    plan_->landlockError = error;
  }

  // Adds a rule for path (skipped when it does not exist). false after a failure (reported).
  bool Allow(const std::string& path, uint64_t rights, bool mustExist) {
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      if (!mustExist) return true;
      Fail("open", errno);
      return false;
    }
    struct stat facts;
    if (fstat(fd, &facts) == 0 && !S_ISDIR(facts.st_mode)) rights &= ll::kFsFileRights;
    rights &= handled_;
    long added = Forced(LandlockCall::kAddRule) ? -1 : LandlockAddPath(plan_->rulesetFd, fd, rights);
    const int error = ForcedOr(LandlockCall::kAddRule, errno);
    close(fd);
    if (added != 0) {
      Fail("landlock_add_rule", error);
      return false;
    }
    return true;
  }

  bool AddRules() {
    for (const char* path : kLibraryPaths) {
      if (!Allow(path, kReadRights, false)) return false;
    }
    if (!Allow(request_.workDir, kWorkRights, true)) return false;
    if (!Allow(kSemaphoreDir, kSemaphoreRights, false)) return false;
    if (request_.clientPid != 0 &&
        !Allow("/proc/" + std::to_string(request_.clientPid) + "/stat", ll::kFsReadFile, false)) {
      return false;
    }
    for (const std::string& path : request_.readPaths) {
      if (!Allow(path, kReadRights, false)) return false;
    }
    std::string program = request_.coreFile;
    for (int depth = 0; !program.empty() && depth <= kInterpreterDepthMax; ++depth) {
      if (!Allow(program, kRunRights, depth == 0)) return false;
      program = InterpreterOf(program);
    }
    return true;
  }

  const ConfinementRequest& request_;
  ConfinementPlan* plan_;
  uint64_t handled_ = 0;
};

void BuildFilter(ConfinementPlan* plan) {
  plan->filter = BuildSeccompProgram();
  if (plan->filter.empty()) {
    plan->seccompError = EOPNOTSUPP;  // no table for this architecture
    return;
  }
  if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0) {
    plan->seccompError = errno;
    plan->filter.clear();
    return;
  }
  uint32_t action = SECCOMP_RET_ERRNO;
  if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
    plan->seccompError = errno;
    plan->filter.clear();
    return;
  }
  plan->inForce |= kConfineSystemCalls;
}

void BuildEnvironment(const ConfinementRequest& request, ConfinementPlan* plan) {
  char here[PATH_MAX];
  std::string work = request.workDir;
  if (!work.empty() && work[0] != '/' && getcwd(here, sizeof here) != nullptr)
    work = std::string(here) + "/" + work;
  while (work.size() > 1 && work.back() == '/') work.pop_back();
  plan->environment = {kCorePath, "HOME=" + work, "TMPDIR=" + work};
  for (const char* const* name = kSanitizerVariables; *name != nullptr; ++name) {
    if (const char* value = getenv(*name); value != nullptr)
      plan->environment.push_back(std::string(*name) + "=" + value);
  }
  plan->envp.clear();
  for (std::string& entry : plan->environment) plan->envp.push_back(entry.data());
  plan->envp.push_back(nullptr);
}

// Writes a report; a fatal one ends the child.
void Report(int reportFd, ChildStep step, int error, bool fatal, int exitStatus) {
  ChildReport report{step, error, fatal ? 1 : 0};
  ssize_t ignored = write(reportFd, &report, sizeof report);
  (void)ignored;
  if (fatal) _exit(exitStatus);
}

void SetLimit(int resource, uint64_t value, int reportFd, int exitStatus) {
  struct rlimit limit;
  limit.rlim_cur = value;
  limit.rlim_max = value;
  struct rlimit now;
  // A hard limit below ours stays: only root could raise it.
  if (getrlimit(resource, &now) == 0 && now.rlim_max != RLIM_INFINITY && now.rlim_max < value) {
    limit.rlim_cur = limit.rlim_max = now.rlim_max;
  }
  if (setrlimit(resource, &limit) != 0) Report(reportFd, ChildStep::kLimits, errno, false, exitStatus);
}

}  // namespace

ConfinementPlan::~ConfinementPlan() {
  if (rulesetFd >= 0) close(rulesetFd);
}

void BuildConfinementPlan(const ConfinementRequest& request, ConfinementPlan* plan) {
  plan->required = request.required;
  plan->fileSizeLimit = request.fileSizeLimit;
  plan->forcedFailure = request.forcedFailure;
  plan->forcedErrno = request.forcedErrno;
  struct rlimit descriptors;
  plan->descriptorCeiling =
      getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY
          ? descriptors.rlim_cur
          : kCoreDescriptorLimit;
  RulesetBuilder(request, plan).Build();
  BuildFilter(plan);
  BuildEnvironment(request, plan);
}

void ApplyConfinementInChild(const ConfinementPlan& plan, int reportFd, int exitStatus) {
  SetLimit(RLIMIT_CORE, 0, reportFd, exitStatus);
  if (plan.fileSizeLimit != 0) SetLimit(RLIMIT_FSIZE, plan.fileSizeLimit, reportFd, exitStatus);
  SetLimit(RLIMIT_NOFILE, kCoreDescriptorLimit, reportFd, exitStatus);

  // Marked rather than closed, so that the report pipe and the ruleset stay usable until exec.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (uint64_t fd = 3; fd < plan.descriptorCeiling; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }

  const bool anyFence = plan.rulesetFd >= 0 || !plan.filter.empty();
  if (anyFence && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    Report(reportFd, ChildStep::kNoNewPrivileges, errno, true, exitStatus);
  }

  if (plan.rulesetFd >= 0) {
    // The core's own /proc entry (its memory maps, its status): known only after fork.
    int own = open("/proc/self", O_PATH | O_CLOEXEC | O_DIRECTORY);
    if (own >= 0) {
      LandlockAddPath(plan.rulesetFd, own, kReadRights);
      close(own);
    }
    long restricted = plan.forcedFailure == LandlockCall::kRestrictSelf
                          ? (errno = plan.forcedErrno, -1)
                          : syscall(landlock::kRestrictSelfCall, plan.rulesetFd, 0u);
    if (restricted != 0) Report(reportFd, ChildStep::kLandlock, errno, plan.required, exitStatus);
  }

  if (!plan.filter.empty()) {
    sock_fprog program;
    program.len = static_cast<unsigned short>(plan.filter.size());
    program.filter = const_cast<sock_filter*>(plan.filter.data());
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0u, &program) != 0) {
      Report(reportFd, ChildStep::kSeccomp, errno, plan.required, exitStatus);
    }
  }
}

const char* ChildStepName(ChildStep step) {
  switch (step) {
    case ChildStep::kLimits:
      return "limits";
    case ChildStep::kNoNewPrivileges:
      return "no_new_privs";
    case ChildStep::kLandlock:
      return "landlock";
    case ChildStep::kSeccomp:
      return "seccomp";
    case ChildStep::kExec:
      return "exec";
    case ChildStep::kNone:
      break;
  }
  return "none";
}

std::string ErrnoName(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

int LandlockAbiKnown() { return landlock::kAbiKnown; }
