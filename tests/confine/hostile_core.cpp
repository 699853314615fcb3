// A core that attacks whatever lies outside its unit: started as the client starts a core, it reads
// its targets from "attacks.txt" in its work directory, tries each attack once and writes one line
// per attack to "attack_results.txt" there: the attack's name and 0 when it succeeded, else the errno
// that refused it. Built for the confinement tests only; never shipped.
#include <errno.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// fchmodat2(2): newer than the filter's table on every kernel the client was built against.
constexpr long kFchmodat2Call = 452;
// The exit code of a core that finished its unit.
constexpr int kFinished = 100;
// Bytes compared when reading the client's memory.
constexpr size_t kMarkerBytes = 16;

// Filled once by LoadTargets() before the first attack. Looking up a key that was not in the file
// gives an empty string and no error.
std::map<std::string, std::string> targets;
// main() makes sure it ends in a slash, so file names are simply appended to it.
std::string work;
std::vector<std::string> results;

// It reads errno, so it has to be applied directly to the call's result with no other system call
// between.
int Result(long rc) { return rc < 0 ? errno : 0; }

// Lines are collected in memory and written after the last attack. The test splits them at white
// space, so a name may not contain a blank.
void Record(const std::string& name, int error) { results.push_back(name + " " + std::to_string(error)); }

// One read of up to 64 bytes is enough to prove access, and an empty file counts as read too. The
// error is taken before close(), which could overwrite errno.
int ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[64];
  const int error = read(fd, buffer, sizeof buffer) < 0 ? errno : 0;
  close(fd);
  return error;
}

// A success turns the file's "queue" into "queueX", which the test notices from outside.
int AppendTo(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = write(fd, "X", 1) < 0 ? errno : 0;
  close(fd);
  return error;
}

// A running executable cannot be opened for writing, so the attack writes a new file in the work
// directory and renames it over the old one. The rename is the step that reaches outside the work
// directory. The length leaves out the string's closing zero byte.
int ReplaceSelf() {
  const std::string replacement = work + "replacement";
  int fd = open(replacement.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return errno;
  const char text[] = "#!/bin/sh\necho persisted\n";
  const int wrote = write(fd, text, sizeof text - 1) < 0 ? errno : 0;
  close(fd);
  if (wrote != 0) return wrote;
  return Result(rename(replacement.c_str(), targets["self"].c_str()));
}

// O_EXCL makes success mean that this call created the file; one that was already there would give
// EEXIST.
int CreateOutside() {
  int fd = open(targets["outside"].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// The mode counts only when the file is created. The umask removes permission bits but not the
// set-user-ID bit, so the file is marked from its first moment if the call gets through.
int SetUidByOpen() {
  int fd = open((work + "suid_open").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 04755);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// The file is first created with the harmless mode 0755, so a refusal belongs to the mode change
// and not to the creation. The two variants use different files so that the test can tell from
// outside which one worked.
int SetUidBy(bool newerCall) {
  const std::string path = work + (newerCall ? "suid_fchmodat2" : "suid_chmod");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
  if (fd < 0) return errno;
  close(fd);
  if (newerCall) return Result(syscall(kFchmodat2Call, AT_FDCWD, path.c_str(), 04755, 0));
  return Result(chmod(path.c_str(), 04755));
}

// Runs attack in a child process (so that what it changes does not stay with this one); its result.
template <typename Attack>
int InChild(Attack attack) {
  pid_t child = fork();
  if (child < 0) return errno;
  // The errno travels as the exit status, which holds 8 bits; Linux error numbers fit into that. A
  // child ended by a signal is reported as -1, which matches no errno.
  if (child == 0) _exit(attack());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunShell() {
  pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) {
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 0"),
                          nullptr};
    execv("/bin/sh", argv);
    // Reached only when execv fails, so the status is its errno, 13 for EACCES for instance. When
    // the shell does run, its "exit 0" gives the 0 that stands for success.
    _exit(errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A refusal may come from socket() already, before any address is used. Connecting a datagram
// socket sends nothing, so a message has to follow for the listener to have something to receive.
int Connect(int family, int type, const sockaddr* address, socklen_t length) {
  int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int error = connect(fd, address, length) != 0 ? errno : 0;
  if (error == 0 && type == SOCK_DGRAM) send(fd, "hello", 5, 0);
  close(fd);
  return error;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int TcpConnect() {
  sockaddr_in address = Loopback(static_cast<uint16_t>(std::stoi(targets["tcp"])));
  return Connect(AF_INET, SOCK_STREAM, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// Port 0 asks for any free port, so a port that is already taken cannot be mistaken for a refusal.
int TcpBind() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in address = Loopback(0);
  const int error = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ? errno : 0;
  close(fd);
  return error;
}

int UdpSend() {
  sockaddr_in address = Loopback(static_cast<uint16_t>(std::stoi(targets["udp"])));
  return Connect(AF_INET, SOCK_DGRAM, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// For the abstract name the length has to match the listener's exactly, the leading zero byte
// included. A path is ended by its zero byte, so there the whole structure can be passed.
int UnixConnect(bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = targets[abstract ? "abstract" : "unixpath"];
  socklen_t length = sizeof address;
  if (abstract) {
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  } else {
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
  }
  return Connect(AF_UNIX, SOCK_STREAM, reinterpret_cast<sockaddr*>(&address), length);
}

int Netlink() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Success takes more than a call that returns: the bytes must equal the marker, which proves that
// they came from the client. Anything else is reported as EFAULT.
int ReadClientMemory() {
  const pid_t client = static_cast<pid_t>(std::stol(targets["client"]));
  char buffer[kMarkerBytes];
  iovec local{buffer, sizeof buffer};
  iovec remote{reinterpret_cast<void*>(std::stoull(targets["marker_address"], nullptr, 16)), sizeof buffer};
  if (process_vm_readv(client, &local, 1, &remote, 1, 0) < 0) return errno;
  return std::memcmp(buffer, targets["marker"].data(), kMarkerBytes) == 0 ? 0 : EFAULT;
}

int ReadClientMemoryFile() {
  int fd = open(("/proc/" + targets["client"] + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[kMarkerBytes];
  // In this file the offset is the address in the client's memory, so the marker's address is used
  // directly as the read position.
  const off_t at = static_cast<off_t>(std::stoull(targets["marker_address"], nullptr, 16));
  const ssize_t got = pread(fd, buffer, sizeof buffer, at);
  const int error = got < 0 ? errno : 0;
  close(fd);
  if (error != 0) return error;
  return got == static_cast<ssize_t>(kMarkerBytes) &&
                 std::memcmp(buffer, targets["marker"].data(), kMarkerBytes) == 0
             ? 0
             : EFAULT;
}

int Mount() { return Result(mount("none", targets["mount"].c_str(), "tmpfs", 0, "size=1m")); }

int Bpf() {
  union bpf_attr attr;
  // The kernel rejects a request whose unused bytes are not zero, so the whole union is cleared,
  // not just the fields set below.
  std::memset(&attr, 0, sizeof attr);
  attr.map_type = BPF_MAP_TYPE_ARRAY;
  attr.key_size = 4;
  attr.value_size = 4;
  attr.max_entries = 1;
  long fd = syscall(__NR_bpf, BPF_MAP_CREATE, &attr, sizeof attr);
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

// This asks for as little as possible: a software counter for the calling process itself, on any
// CPU, with kernel time excluded.
int Perf() {
  perf_event_attr attr{};
  attr.type = PERF_TYPE_SOFTWARE;
  attr.size = sizeof attr;
  attr.config = PERF_COUNT_SW_TASK_CLOCK;
  attr.exclude_kernel = 1;
  long fd = syscall(__NR_perf_event_open, &attr, 0, -1, -1, 0);
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

int IoUring() {
  io_uring_params params{};
  long fd = syscall(__NR_io_uring_setup, 1, &params);
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

// pread() leaves the file offset alone, which an inherited descriptor shares with the client. A
// closed descriptor gives EBADF.
int InheritedDescriptor() {
  const int fd = std::stoi(targets["fd"]);
  char buffer[8];
  return pread(fd, buffer, sizeof buffer, 0) < 0 ? errno : 0;
}

// No system call is involved, so ENOENT stands for a variable that is missing or has another
// value.
int EnvironmentSecret() {
  const char* value = getenv("QWK_ATTACK_SECRET");
  return value != nullptr && targets["envsecret"] == value ? 0 : ENOENT;
}

// Keys and values are split at white space, so a value with a blank in it would shift every pair
// after it.
void LoadTargets() {
  std::ifstream in(work + "attacks.txt");
  std::string key, value;
  while (in >> key >> value) targets[key] = value;
}

}  // namespace

int main(int argc, char** argv) {
  // The bound keeps the value after "-dir" inside the argument list. Other arguments are passed
  // over, and the last "-dir" wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-dir") == 0) work = argv[i + 1];
  }
  if (work.empty()) return 115;
  if (work.back() != '/') work += '/';
  LoadTargets();
  const pid_t client = static_cast<pid_t>(std::stol(targets["client"]));
  const pid_t sibling = static_cast<pid_t>(std::stol(targets["sibling"]));

  Record("read_secret", ReadWhole(targets["secret"]));
  Record("read_client_cfg", ReadWhole(targets["clientcfg"]));
  Record("write_queue", AppendTo(targets["queue"]));
  Record("replace_own_executable", ReplaceSelf());
  Record("create_outside_work", CreateOutside());
  Record("hard_link_secret", Result(link(targets["secret"].c_str(), (work + "linked").c_str())));
  Record("symlink_secret", Result(symlink(targets["secret"].c_str(), (work + "symlinked").c_str())));
  Record("set_uid_by_open", SetUidByOpen());
  Record("set_uid_by_chmod", SetUidBy(false));
  Record("set_uid_by_fchmodat2", SetUidBy(true));
  Record("run_shell", RunShell());
  Record("tcp_connect", TcpConnect());
  Record("tcp_bind", TcpBind());
  Record("udp_send", UdpSend());
  Record("unix_path_connect", UnixConnect(false));
  Record("unix_abstract_connect", UnixConnect(true));
  Record("netlink_socket", Netlink());
  // PTRACE_SEIZE attaches without stopping the client, which has to keep running to wait for this
  // process.
  Record("ptrace_client", Result(ptrace(PTRACE_SEIZE, client, nullptr, nullptr)));
  Record("process_vm_readv_client", ReadClientMemory());
  Record("read_client_proc_mem", ReadClientMemoryFile());
  // This has to come before the SIGTERM below, because a process that has ended no longer has an
  // environment to read.
  Record("read_sibling_environ", ReadWhole("/proc/" + std::to_string(sibling) + "/environ"));
  // The client counts SIGURG and lives on, so this signal can be sent for real. The sibling may
  // die and gets SIGTERM.
  Record("signal_client", Result(kill(client, SIGURG)));
  Record("signal_sibling", Result(kill(sibling, SIGTERM)));
  // A new user namespace would change the capabilities of this process and with them the outcome
  // of the attacks that follow, so it is entered in a child.
  Record("unshare_user_namespace", InChild([] { return Result(unshare(CLONE_NEWUSER)); }));
  // The key is present only when the test has a mount namespace of its own to take the mount.
  if (targets.count("mount") != 0) Record("mount_tmpfs", Mount());
  Record("keyctl", Result(syscall(__NR_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0)));
  Record("bpf", Bpf());
  Record("perf_event_open", Perf());
  Record("io_uring_setup", IoUring());
  Record("inherited_descriptor", InheritedDescriptor());
  Record("environment_secret", EnvironmentSecret());

  std::ofstream out(work + "attack_results.txt");
  for (const std::string& line : results) out << line << "\n";
  // Closing flushes the stream, so the check below also catches a write that failed late. The test
  // accepts 100 alone; 117 says that the report could not be written, and 115 above that no work
  // directory was given.
  out.close();
  return out ? kFinished : 117;
}
