// The system-call filter, installed in a child process of the test: each call gets the answer the
// table gives it, calls the table does not name go through, and a call of another architecture ends
// the process.
#include "base/platform/seccomp_program.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace {

using qwktest::TempDir;

// The x32 flavour of a call number: the same calls with another ABI.
constexpr long kX32Bit = 0x40000000;
// fchmodat2(2), newer than the table.
constexpr long kFchmodat2Call = 452;

// Installs the filter in a child, runs body there and returns the errno values it reports (0 for a
// call that succeeded). The child's end status goes to *status.
std::vector<int> UnderFilter(const std::function<std::vector<int>()>& body, int* status = nullptr) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const std::vector<sock_filter> program = BuildSeccompProgram();
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    sock_fprog prog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
      _exit(3);
    }
    std::vector<int> results = body();
    ssize_t ignored = write(pipeFds[1], results.data(), results.size() * sizeof(int));
    (void)ignored;
    _exit(0);
  }
  close(pipeFds[1]);
  std::vector<int> results;
  int value = 0;
  while (read(pipeFds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
    results.push_back(value);
  close(pipeFds[0]);
  int ended = 0;
  waitpid(child, &ended, 0);
  if (status != nullptr) *status = ended;
  return results;
}

int Errno(long rc) { return rc < 0 ? errno : 0; }

TEST(SeccompProgram, EveryRuleOfTheTableGivesItsAnswer) {
  const std::vector<SeccompRule>& rules = SeccompRules();
  if (rules.empty()) GTEST_SKIP() << "no table for this architecture";
  // Every call is made with arguments that match its rule, so the kernel never sees it.
  const std::vector<int> got = UnderFilter([&rules] {
    std::vector<int> results;
    for (const SeccompRule& rule : rules) {
      std::array<long, 6> args{};
      if (rule.test != SeccompTest::kAlways) args[rule.argument] = static_cast<long>(rule.value);
      results.push_back(Errno(syscall(rule.number, args[0], args[1], args[2], args[3], args[4], args[5])));
    }
    return results;
  });
  ASSERT_EQ(got.size(), rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const int expected = rules[i].action == SeccompAction::kRefuse ? EPERM : ENOSYS;
    EXPECT_EQ(got[i], expected) << rules[i].name;
  }
}

struct Case {
  const char* what;
  std::function<long()> call;
  int expected;  // errno, or 0 for a call the filter lets through (and that then succeeds)
};

TEST(SeccompProgram, ArgumentsDecideAndUnknownCallsReadAsMissing) {
  if (SeccompRules().empty()) GTEST_SKIP() << "no table for this architecture";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string plain = (dir / "plain").string();
  const std::string created = (dir / "created").string();
  const std::vector<Case> cases = {
      {"socket AF_INET", [] { return socket(AF_INET, SOCK_STREAM, 0); }, EPERM},
      {"socket AF_UNIX", [] { return socket(AF_UNIX, SOCK_STREAM, 0); }, EPERM},
      {"clone with CLONE_NEWUSER", [] { return syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0); },
       EPERM},
      {"clone of a plain child",
       [] {
         long rc = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
         if (rc == 0) _exit(0);
         if (rc > 0) waitpid(static_cast<pid_t>(rc), nullptr, 0);
         return rc;
       },
       0},
      {"clone3", [] { return syscall(SYS_clone3, nullptr, 0); }, ENOSYS},
      {"openat2", [] { return syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0); }, ENOSYS},
      {"chmod 04755", [&plain] { return chmod(plain.c_str(), 04755); }, EPERM},
      {"chmod 02755", [&plain] { return chmod(plain.c_str(), 02755); }, EPERM},
      {"chmod 0755", [&plain] { return chmod(plain.c_str(), 0755); }, 0},
      {"open creating 04700", [&created] { return open(created.c_str(), O_CREAT | O_WRONLY, 04700); }, EPERM},
      {"open creating 0600", [&created] { return open(created.c_str(), O_CREAT | O_WRONLY, 0600); }, 0},
      {"ioctl TIOCSTI",
       [] {
         char c = 'x';
         return ioctl(0, TIOCSTI, &c);
       },
       EPERM},
      {"ioctl FIONREAD",
       [] {
         int fds[2];
         if (pipe(fds) != 0) return -1L;
         int count = 0;
         return static_cast<long>(ioctl(fds[0], FIONREAD, &count));
       },
       0},
      {"fchmodat2, newer than the table",
       [&plain] { return syscall(kFchmodat2Call, AT_FDCWD, plain.c_str(), 04755, 0); }, ENOSYS},
      {"x32 getpid", [] { return syscall(kX32Bit | SYS_getpid); }, ENOSYS},
      {"getpid", [] { return syscall(SYS_getpid); }, 0},
      {"ptrace TRACEME", [] { return syscall(SYS_ptrace, 0, 0, 0, 0); }, EPERM},
  };
  int fd = open(plain.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::vector<int> got = UnderFilter([&cases] {
    std::vector<int> results;
    for (const Case& c : cases) results.push_back(Errno(c.call()));
    return results;
  });
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].expected) << cases[i].what;
  }
  struct stat facts;
  ASSERT_EQ(stat(plain.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0755u) << "the set-ID chmods changed nothing, the plain one went through";
}

#if defined(__x86_64__)
// getpid through the 32-bit entry: the same call of another architecture.
long ForeignGetpid() {
  long result = 20;  // getpid on i386
  asm volatile("int $0x80" : "+a"(result) : : "memory");
  return result;
}

TEST(SeccompProgram, ACallOfAnotherArchitectureEndsTheProcess) {
  int status = 0;
  pid_t child = fork();
  if (child == 0) _exit(ForeignGetpid() == getpid() ? 0 : 1);
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no 32-bit entry on this kernel";
  UnderFilter([] { return std::vector<int>{static_cast<int>(ForeignGetpid())}; }, &status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSYS);
}
#endif

}  // namespace
