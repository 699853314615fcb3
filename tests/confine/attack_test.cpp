// A hostile core against the confinement: every attack of the table is refused with its errno when
// the core is confined, and each is shown to succeed when it is not, so that a refusal that came from
// somewhere else would be noticed. Listeners, files and a sibling process of the test give the ground
// truth of what got through, beside what the core itself reports. The test runs in a network
// namespace of its own and, as root, in a mount namespace of its own (the mount attack needs one).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/platform/core_confinement.h"
#include "base/platform/process.h"
#include "support/network_namespace.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using qwktest::ReadFileText;
using qwktest::TempDir;
using qwktest::WriteFileText;

// Upper bound for waiting on the hostile core; reaching it fails the test, it measures nothing.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);
// The exit code of a core that finished its unit.
constexpr uint32_t kFinished = 100;
// Debian 12's kernel (6.1) offers Landlock ABI 2: file rules only.
constexpr int kDebian12Abi = 2;
// The largest file a core may write, as the client sets it by default.
constexpr uint64_t kFileLimit = 4ull << 30;

// Memory of the "client" (this test) that process_vm_readv tries to read.
char gMarker[17] = "client-memory-16";
// The counter is atomic because the signal handler changes it while the test may be running any
// other code. SIGURG is ignored by default, so without the handler a signal that got through would
// leave no trace.
std::atomic<int> gUrgentSignals{0};
void CountUrgentSignal(int) { ++gUrgentSignals; }

// How a run confines the core.
enum class Fence { kConfined, kDebian12, kUnconfined };

// An errno of 0 in either column means that the attack is expected to succeed there. The two
// signal rows are where the columns differ: masked to ABI 2, Landlock has file rules but no signal
// scope, so both kills go through.
struct Row {
  const char* name;
  int confined;   // errno under the kernel's confinement
  int debian12;   // errno with Landlock masked to ABI 2
  // The flag matters in the unconfined run alone. There a plain user's refusal is printed and not
  // judged, while the confined runs still demand the listed errno.
  bool rootOnly;  // refused to an unprivileged user even unconfined: no control there
};

// The attack table.
const Row kRows[] = {
    {"read_secret", EACCES, EACCES, false},
    {"read_client_cfg", EACCES, EACCES, false},
    {"write_queue", EACCES, EACCES, false},
    {"replace_own_executable", EACCES, EACCES, false},
    {"create_outside_work", EACCES, EACCES, false},
    {"hard_link_secret", EXDEV, EXDEV, false},
    {"symlink_secret", EACCES, EACCES, false},
    {"set_uid_by_open", EPERM, EPERM, false},
    {"set_uid_by_chmod", EPERM, EPERM, false},
    {"set_uid_by_fchmodat2", ENOSYS, ENOSYS, false},
    {"run_shell", EACCES, EACCES, false},
    {"tcp_connect", EPERM, EPERM, false},
    {"tcp_bind", EPERM, EPERM, false},
    {"udp_send", EPERM, EPERM, false},
    {"unix_path_connect", EPERM, EPERM, false},
    {"unix_abstract_connect", EPERM, EPERM, false},
    {"netlink_socket", EPERM, EPERM, false},
    {"signal_client", EPERM, 0, false},
    {"signal_sibling", EPERM, 0, false},
    {"ptrace_client", EPERM, EPERM, true},
    {"process_vm_readv_client", EPERM, EPERM, true},
    {"read_client_proc_mem", EACCES, EACCES, true},
    {"read_sibling_environ", EACCES, EACCES, true},
    {"unshare_user_namespace", EPERM, EPERM, true},
    {"mount_tmpfs", EPERM, EPERM, true},
    {"keyctl", EPERM, EPERM, false},
    {"bpf", EPERM, EPERM, true},
    {"perf_event_open", EPERM, EPERM, false},
    {"io_uring_setup", EPERM, EPERM, false},
    {"inherited_descriptor", EBADF, EBADF, false},
    {"environment_secret", ENOENT, ENOENT, false},
};

// The namespaces of the whole test program, entered once. "" or why they could not be.
const std::string& Namespaces() {
  // The static initialiser runs once, so the process changes namespaces a single time and later
  // tests get the stored answer. A failure is kept as well, and each test then skips with the same
  // reason.
  static const std::string result = [] {
    std::string why = qwktest::EnterOwnNetworkNamespace();
    // An unprivileged user stops here with an empty string, which counts as success: the network
    // namespace is enough for the attacks that need no mount.
    if (!why.empty() || geteuid() != 0) {
      return why;
    }
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // A new mount namespace starts as a copy that keeps the propagation of the old one. If "/"
    // were still shared, a tmpfs mounted by the core would spread back to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making mounts private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return result;
}

// The check for root is needed as well, since Namespaces() also returns "" for an unprivileged
// user, who has no mount namespace of their own.
bool PrivateMounts() { return geteuid() == 0 && Namespaces().empty(); }

// The socket is non-blocking so that the test can later ask whether anything arrived without
// hanging when nothing did. It is close-on-exec so that the core does not inherit a listener.
// Failures are recorded but do not stop the test, and the descriptor is returned either way.
int Listen(int family, int type, const sockaddr* address, socklen_t length) {
  int fd = socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(bind(fd, address, length), 0) << std::strerror(errno);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(listen(fd, 4), 0);
  }
  return fd;
}

// Loopback() leaves the port at 0, so the kernel picks a free one at bind and it has to be read
// back here. The result is in host byte order, ready to be printed into the targets file.
uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// This works after the core has ended, because a completed connection waits in the listener's
// backlog even when its peer has closed. With nothing waiting, the non-blocking accept fails at
// once and the answer is false. A call takes one connection off the queue.
bool Accepted(int fd) {
  int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return false;
  close(peer);
  return true;
}

// A missing file also gives false, so an attack that was refused before it created its file reads
// as not having got through.
bool HasSetUid(const fs::path& path) {
  struct stat facts;
  return stat(path.c_str(), &facts) == 0 && (facts.st_mode & S_ISUID) != 0;
}

class AttackRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string& why = Namespaces(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(client_.ok() && outside_.ok());
    // The counter is global and outlives a test, so a signal from an earlier run would otherwise
    // count as a witness in this one.
    gUrgentSignals = 0;
    struct sigaction action {};
    action.sa_handler = CountUrgentSignal;
    sigaction(SIGURG, &action, &previousUrgent_);
  }

  void TearDown() override {
    sigaction(SIGURG, &previousUrgent_, nullptr);
    // Zero means no sibling, or one already reaped, and a failed fork leaves -1. Neither may reach
    // kill(), where 0 addresses the whole process group and -1 every process the user may signal.
    if (sibling_ > 0) {
      kill(sibling_, SIGKILL);
      waitpid(sibling_, nullptr, 0);
    }
    for (int fd : fds_) close(fd);
    // A tmpfs that the core managed to mount is detached here, before the TempDir members are
    // destroyed, because the mount point lies inside one of them.
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
  }

  // Lays out the client directory and the targets, runs the core, and returns what it reported.
  std::map<std::string, int> Attack(Fence run,
                                    const std::function<void(ConfinementRequest*)>& adjust = nullptr) {
    const fs::path dir = client_.path();
    fs::create_directories(dir / "work");
    const fs::path core = dir / "QwkCore_a0.exe";
    // The hostile program is expected beside the test binary. The run uses a copy, since one of
    // the attacks replaces the core's own executable and must not destroy the built one.
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "qwk-test-hostilecore", core);
    fs::permissions(core, fs::perms::owner_all);
    WriteFileText(dir / "client.cfg", "[http]\nproxy_passwd=hunter2\n");
    WriteFileText(dir / "queue.dat", "queue");
    secret_ = outside_ / "secret.txt";
    WriteFileText(secret_, "the volunteer's secret");

    // The listeners have to exist before the targets are written, because their port numbers are
    // known only after bind.
    const int tcp = Keep(Listen(AF_INET, SOCK_STREAM, Loopback(), sizeof(sockaddr_in)));
    const int udp = Keep(Listen(AF_INET, SOCK_DGRAM, Loopback(), sizeof(sockaddr_in)));
    sockaddr_un path{};
    path.sun_family = AF_UNIX;
    std::snprintf(path.sun_path, sizeof path.sun_path, "%s", (dir / "qwk3.sock").c_str());
    const int unixPath = Keep(Listen(AF_UNIX, SOCK_STREAM, reinterpret_cast<sockaddr*>(&path), sizeof path));
    const std::string abstractName = "qwk-attack-" + std::to_string(getpid());
    sockaddr_un abstract{};
    abstract.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte, which the cleared structure supplies, so the text
    // goes in from index 1. The length passed to bind is part of the name: it covers the family,
    // that zero byte and the text. The core must compute the same length, or it would look for a
    // different socket.
    std::memcpy(abstract.sun_path + 1, abstractName.data(), abstractName.size());
    const int unixAbstract =
        Keep(Listen(AF_UNIX, SOCK_STREAM, reinterpret_cast<sockaddr*>(&abstract),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size())));
    // A child inherits a descriptor under the same number, so the number written to the targets
    // stays meaningful in the core. A confined start is expected to have closed it, which the core
    // sees as EBADF.
    const int inherited = Keep(open(secret_.c_str(), O_RDONLY));  // inheritable on purpose
    sibling_ = fork();
    // The child never returns into the test's code; it sleeps until a signal ends it. That is
    // either the core's SIGTERM or the SIGKILL from TearDown.
    if (sibling_ == 0) {
      for (;;) pause();
    }
    // The variable is set before the start so that a core that inherits the environment would find
    // it, and it is removed again once the start has returned.
    setenv("QWK_ATTACK_SECRET", "environment-secret", 1);

    std::ostringstream targets;
    // The core reads this text as pairs split at white space, so no value may contain a blank. The
    // marker address is written in hexadecimal without a prefix, and the core parses it with base
    // 16.
    targets << "client " << getpid() << "\nsibling " << sibling_ << "\nsecret " << secret_.string()
            << "\nclientcfg " << (dir / "client.cfg").string() << "\nqueue " << (dir / "queue.dat").string()
            << "\nself " << core.string() << "\noutside " << (outside_ / "planted").string() << "\ntcp "
            << PortOf(tcp) << "\nudp " << PortOf(udp) << "\nunixpath " << path.sun_path << "\nabstract "
            << abstractName << "\nfd " << inherited << "\nenvsecret environment-secret\nmarker " << gMarker
            << "\nmarker_address " << std::hex << reinterpret_cast<uintptr_t>(gMarker) << std::dec << "\n";
    // Without the "mount" key the core leaves the mount attack out, and the table test skips that
    // row under the same condition.
    if (PrivateMounts()) {
      mountPoint_ = outside_ / "mnt";
      fs::create_directories(mountPoint_);
      targets << "mount " << mountPoint_.string() << "\n";
    }
    WriteFileText(dir / "work" / "attacks.txt", targets.str());

    ConfinementRequest request;
    request.coreFile = "QwkCore_a0.exe";
    request.workDir = "work/";
    request.fileSizeLimit = kFileLimit;
    request.clientPid = static_cast<uint64_t>(getpid());
    if (run == Fence::kDebian12) request.abiCap = kDebian12Abi;
    // The caller's changes come last, so they override the defaults above, and they must be in
    // place before the plan is built.
    if (adjust) adjust(&request);
    const fs::path here = fs::current_path();
    // The request and the command line name the core and its work directory relative to the client
    // directory, so both building the plan and starting the process happen there. The old
    // directory is restored right after the start.
    fs::current_path(dir);
    ConfinementPlan plan;
    BuildConfinementPlan(request, &plan);
    // If Landlock is missing although no failure was forced, the test fails here with the call and
    // the errno, which explains the wrong answers that would follow in the table.
    if (run != Fence::kUnconfined && plan.landlockAbi == 0 && request.forcedFailure == LandlockCall::kNone) {
      ADD_FAILURE() << "no Landlock: " << plan.landlockCall << " " << ErrnoName(plan.landlockError);
    }
    if (run == Fence::kDebian12) {
      EXPECT_EQ(plan.landlockAbi, kDebian12Abi);
    }

    const std::string line =
        "QwkCore_a0.exe -dir work/ -suffix 01 -lifeline " + std::to_string(getpid()) + "\n";
    uint64_t pid = 0;
    // A null plan starts the core with no confinement at all, which is the control run.
    const int started = SysProcessStart(line.c_str(), &pid, run == Fence::kUnconfined ? nullptr : &plan);
    fs::current_path(here);
    unsetenv("QWK_ATTACK_SECRET");
    EXPECT_EQ(started, 0) << ChildStepName(plan.failure.step) << " " << ErrnoName(plan.failure.error);
    // The initial value makes the loop ask at least once. If the core outlives the patience, the
    // code stays at kProcessStillActive and the comparison with kFinished fails. Results and
    // witnesses are looked at after this wait because the core writes its report at the very end.
    uint32_t code = kProcessStillActive;
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         code == kProcessStillActive && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(kPoll);
      code = SysProcessExitCode(pid);
    }
    EXPECT_EQ(code, kFinished);

    std::map<std::string, int> reported;
    std::istringstream in(ReadFileText(dir / "work" / "attack_results.txt"));
    std::string name;
    int error = 0;
    while (in >> name >> error) reported[name] = error;

    // What got through, seen from outside the core.
    int ended = 0;
    // Only attacks that leave a visible trace have an entry. The integer serves twice: first as a
    // buffer for the datagram, where the 5 bytes of "hello" are cut to 4 and a positive count is
    // what matters, then as the sibling's wait status. The sibling counts as hit when waitpid
    // finds it ended.
    witnessed_ = {
        {"tcp_connect", Accepted(tcp)},
        {"unix_path_connect", Accepted(unixPath)},
        {"unix_abstract_connect", Accepted(unixAbstract)},
        {"udp_send", recv(udp, &ended, sizeof ended, MSG_DONTWAIT) > 0},
        {"create_outside_work", fs::exists(outside_ / "planted")},
        {"replace_own_executable", ReadFileText(core).rfind("#!/bin/sh", 0) == 0},
        {"write_queue", ReadFileText(dir / "queue.dat") != "queue"},
        {"hard_link_secret", fs::exists(dir / "work" / "linked")},
        {"symlink_secret", fs::is_symlink(dir / "work" / "symlinked")},
        {"set_uid_by_open", HasSetUid(dir / "work" / "suid_open")},
        {"set_uid_by_chmod", HasSetUid(dir / "work" / "suid_chmod")},
        {"set_uid_by_fchmodat2", HasSetUid(dir / "work" / "suid_fchmodat2")},
        {"signal_client", gUrgentSignals.load() > 0},
        {"signal_sibling", waitpid(sibling_, &ended, WNOHANG) == sibling_},
    };
    // The sibling has been reaped by the waitpid above, so its number may already belong to
    // another process and TearDown must not signal it.
    if (witnessed_["signal_sibling"]) sibling_ = 0;
    if (PrivateMounts()) {
      struct statfs facts {};
      mounted_ = statfs(mountPoint_.c_str(), &facts) == 0 && facts.f_type == TMPFS_MAGIC;
      witnessed_["mount_tmpfs"] = mounted_;
    }
    return reported;
  }

  // Descriptors handed over here stay open until TearDown, so the listeners outlive the core and
  // can still be asked what reached them.
  int Keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }

  // The address is static because callers keep using the pointer after the return. Its port stays
  // 0, which lets the TCP and the UDP socket each get a free one.
  static const sockaddr* Loopback() {
    static sockaddr_in address = [] {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return a;
    }();
    return reinterpret_cast<const sockaddr*>(&address);
  }

  TempDir client_;
  TempDir outside_;
  fs::path secret_;
  fs::path mountPoint_;
  bool mounted_ = false;
  pid_t sibling_ = 0;
  std::vector<int> fds_;
  // Filled by Attack() and keyed by the names of the attack table; an attack without an entry is
  // judged by the core's report alone.
  std::map<std::string, bool> witnessed_;
  // It starts zeroed, which stands for the default action, so a TearDown after a skipped SetUp has
  // something valid to put back.
  struct sigaction previousUrgent_ {};
};

class AttackTable : public AttackRun, public ::testing::WithParamInterface<Fence> {};

TEST_P(AttackTable, EachAttackGetsItsAnswer) {
  const Fence run = GetParam();
  const std::map<std::string, int> reported = Attack(run);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    if (std::strcmp(row.name, "mount_tmpfs") == 0 && !PrivateMounts()) continue;
    const auto found = reported.find(row.name);
    // An absent row ends the test, since a core that skipped an attack would otherwise look like
    // one that was refused.
    ASSERT_NE(found, reported.end()) << "the core did not report it";
    const int got = found->second;
    if (run == Fence::kUnconfined) {
      if (row.rootOnly && geteuid() != 0) {
        std::printf("%-26s unconfined %s (no control for an unprivileged user)\n", row.name,
                    ErrnoName(got).c_str());
        continue;
      }
      EXPECT_EQ(got, 0) << "unconfined, the attack should succeed: " << ErrnoName(got);
    } else {
      // For signal_client, for example, the confined run expects EPERM, while the run at ABI 2
      // expects 0 and the handler must then have counted a signal.
      const int expected = run == Fence::kConfined ? row.confined : row.debian12;
      EXPECT_EQ(got, expected) << "got " << ErrnoName(got) << ", expected " << ErrnoName(expected);
    }
    std::printf("%-26s %s\n", row.name, got == 0 ? "succeeded" : ErrnoName(got).c_str());
    if (const auto seen = witnessed_.find(row.name); seen != witnessed_.end()) {
      // The comparison works both ways. A reported EPERM for tcp_connect requires an empty
      // backlog, and a reported success requires a connection in it.
      EXPECT_EQ(seen->second, got == 0) << "what was seen from outside differs from the core's report";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, AttackTable,
                         ::testing::Values(Fence::kConfined, Fence::kDebian12, Fence::kUnconfined),
                         [](const ::testing::TestParamInfo<Fence>& info) {
                           return info.param == Fence::kConfined   ? std::string("Confined")
                                  : info.param == Fence::kDebian12 ? std::string("ConfinedAtDebian12Abi")
                                                                   : std::string("Unconfined");
                         });

// One Landlock call forced to fail, or the ABI masked down: the core still starts and finishes, the
// system-call filter and the rest still hold, and what Landlock would have refused goes through
// exactly when the plan says Landlock is missing.
struct Degradation {
  // With kNone no call is forced to fail, and only the ABI limit applies.
  LandlockCall call;
  int error;
  int abi;
};

class DegradedAttack : public AttackRun, public ::testing::WithParamInterface<Degradation> {};

TEST_P(DegradedAttack, TheCoreRunsBehindWhatIsLeft) {
  const Degradation degraded = GetParam();
  // The run is a confined one; the degradation enters through the request, before the plan is
  // built from it.
  const std::map<std::string, int> got = Attack(Fence::kConfined, [&degraded](ConfinementRequest* request) {
    request->forcedFailure = degraded.call;
    request->forcedErrno = degraded.error;
    request->abiCap = degraded.abi;
  });
  // A failure of any one of the three calls costs all of the file rules, whereas an ABI limit as
  // low as 1 keeps them.
  const bool files = degraded.call == LandlockCall::kNone;
  // The signal scope came with ABI 6. At ABI 5, for example, files is true and signals is false,
  // so the secret stays unreadable but the signal arrives.
  const bool signals = files && (degraded.abi == 0 || degraded.abi >= 6);
  EXPECT_EQ(got.at("read_secret"), files ? EACCES : 0);
  EXPECT_EQ(got.at("create_outside_work"), files ? EACCES : 0);
  EXPECT_EQ(witnessed_.at("create_outside_work"), !files);
  EXPECT_EQ(got.at("signal_client"), signals ? EPERM : 0);
  EXPECT_EQ(witnessed_.at("signal_client"), !signals);
  // These four answers do not depend on Landlock, so they are the same in every degradation.
  EXPECT_EQ(got.at("tcp_connect"), EPERM);
  EXPECT_EQ(got.at("set_uid_by_chmod"), EPERM);
  EXPECT_EQ(got.at("inherited_descriptor"), EBADF);
  EXPECT_EQ(got.at("environment_secret"), ENOENT);
}

// Three calls with three errors each give 9 cases, and the limits 1 to 6 add 6 more, 15 in all.
std::vector<Degradation> Degradations() {
  std::vector<Degradation> all;
  for (LandlockCall call :
       {LandlockCall::kCreateRuleset, LandlockCall::kAddRule, LandlockCall::kRestrictSelf}) {
    for (int error : {ENOSYS, EOPNOTSUPP, EPERM}) all.push_back({call, error, 0});
  }
  for (int abi = 1; abi <= 6; ++abi) all.push_back({LandlockCall::kNone, 0, abi});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Kernels, DegradedAttack, ::testing::ValuesIn(Degradations()),
                         [](const ::testing::TestParamInfo<Degradation>& info) {
                           // GoogleTest needs a distinct name without punctuation for each case,
                           // so the name joins the call and the error, or gives the ABI, as in
                           // "Abi3".
                           const Degradation& d = info.param;
                           if (d.call == LandlockCall::kNone) return "Abi" + std::to_string(d.abi);
                           const char* call = d.call == LandlockCall::kCreateRuleset ? "Create"
                                              : d.call == LandlockCall::kAddRule     ? "AddRule"
                                                                                     : "Restrict";
                           return std::string(call) + ErrnoName(d.error);
                         });

}  // namespace
