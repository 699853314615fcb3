#include "base/platform/seccomp_program.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

#if defined(__x86_64__)
// The architecture whose calls the table numbers.
constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
// set_mempolicy_home_node: the last call of the kernel generation whose headers the table is built
// from; later calls (fchmodat2 among them, which would set a set-user-ID bit) read as unknown.
constexpr uint32_t kHighestKnownCall = 450;

// clone(2) flags that make a namespace. CLONE_NEWTIME shares its bit with the exit signal of
// clone(2) and is only accepted by clone3 and unshare, which are refused whole.
constexpr uint32_t kNamespaceFlags =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
// Mode bits that hand the file's owner or group to whoever runs it.
constexpr uint32_t kSetIdBits = S_ISUID | S_ISGID;

using A = SeccompAction;
using T = SeccompTest;

const std::vector<SeccompRule> kRules = {
    // No sockets of any family: a core exchanges files with its client and nothing else, and the
    // client's own control socket must stay out of its reach.
    {"socket", __NR_socket, A::kRefuse, T::kAlways, 0, 0},
    {"socketpair", __NR_socketpair, A::kRefuse, T::kAlways, 0, 0},
    // Other processes' memory and descriptors.
    {"ptrace", __NR_ptrace, A::kRefuse, T::kAlways, 0, 0},
    {"process_vm_readv", __NR_process_vm_readv, A::kRefuse, T::kAlways, 0, 0},
    {"process_vm_writev", __NR_process_vm_writev, A::kRefuse, T::kAlways, 0, 0},
    {"pidfd_getfd", __NR_pidfd_getfd, A::kRefuse, T::kAlways, 0, 0},
    {"kcmp", __NR_kcmp, A::kRefuse, T::kAlways, 0, 0},
    // Mounts and namespaces.
    {"mount", __NR_mount, A::kRefuse, T::kAlways, 0, 0},
    {"umount2", __NR_umount2, A::kRefuse, T::kAlways, 0, 0},
    {"pivot_root", __NR_pivot_root, A::kRefuse, T::kAlways, 0, 0},
    {"chroot", __NR_chroot, A::kRefuse, T::kAlways, 0, 0},
    {"open_tree", __NR_open_tree, A::kRefuse, T::kAlways, 0, 0},
    {"move_mount", __NR_move_mount, A::kRefuse, T::kAlways, 0, 0},
    {"fsopen", __NR_fsopen, A::kRefuse, T::kAlways, 0, 0},
    {"fsconfig", __NR_fsconfig, A::kRefuse, T::kAlways, 0, 0},
    {"fsmount", __NR_fsmount, A::kRefuse, T::kAlways, 0, 0},
    {"fspick", __NR_fspick, A::kRefuse, T::kAlways, 0, 0},
    {"mount_setattr", __NR_mount_setattr, A::kRefuse, T::kAlways, 0, 0},
    {"unshare", __NR_unshare, A::kRefuse, T::kAlways, 0, 0},
    {"setns", __NR_setns, A::kRefuse, T::kAlways, 0, 0},
    {"clone", __NR_clone, A::kRefuse, T::kAnyBit, 0, kNamespaceFlags},
    // Calls whose flags sit behind a pointer the filter cannot read: the C library falls back to
    // clone(2) and openat(2).
    {"clone3", __NR_clone3, A::kUnsupported, T::kAlways, 0, 0},
    {"openat2", __NR_openat2, A::kUnsupported, T::kAlways, 0, 0},
    // Set-user-ID and set-group-ID files.
    {"chmod", __NR_chmod, A::kRefuse, T::kAnyBit, 1, kSetIdBits},
    {"fchmod", __NR_fchmod, A::kRefuse, T::kAnyBit, 1, kSetIdBits},
    {"fchmodat", __NR_fchmodat, A::kRefuse, T::kAnyBit, 2, kSetIdBits},
    {"open", __NR_open, A::kRefuse, T::kAnyBit, 2, kSetIdBits},
    {"openat", __NR_openat, A::kRefuse, T::kAnyBit, 3, kSetIdBits},
    {"creat", __NR_creat, A::kRefuse, T::kAnyBit, 1, kSetIdBits},
    {"mknod", __NR_mknod, A::kRefuse, T::kAnyBit, 1, kSetIdBits},
    {"mknodat", __NR_mknodat, A::kRefuse, T::kAnyBit, 2, kSetIdBits},
    // Typing into the terminal the client was started from.
    {"ioctl", __NR_ioctl, A::kRefuse, T::kEquals, 1, TIOCSTI},
    {"ioctl", __NR_ioctl, A::kRefuse, T::kEquals, 1, TIOCLINUX},
    // Kernel facilities a computation never needs and that widen what a bug in the kernel exposes.
    {"keyctl", __NR_keyctl, A::kRefuse, T::kAlways, 0, 0},
    {"add_key", __NR_add_key, A::kRefuse, T::kAlways, 0, 0},
    {"request_key", __NR_request_key, A::kRefuse, T::kAlways, 0, 0},
    {"bpf", __NR_bpf, A::kRefuse, T::kAlways, 0, 0},
    {"perf_event_open", __NR_perf_event_open, A::kRefuse, T::kAlways, 0, 0},
    {"userfaultfd", __NR_userfaultfd, A::kRefuse, T::kAlways, 0, 0},
    {"io_uring_setup", __NR_io_uring_setup, A::kRefuse, T::kAlways, 0, 0},
    {"io_uring_enter", __NR_io_uring_enter, A::kRefuse, T::kAlways, 0, 0},
    {"io_uring_register", __NR_io_uring_register, A::kRefuse, T::kAlways, 0, 0},
    {"open_by_handle_at", __NR_open_by_handle_at, A::kRefuse, T::kAlways, 0, 0},
    // The machine itself.
    {"kexec_load", __NR_kexec_load, A::kRefuse, T::kAlways, 0, 0},
    {"kexec_file_load", __NR_kexec_file_load, A::kRefuse, T::kAlways, 0, 0},
    {"init_module", __NR_init_module, A::kRefuse, T::kAlways, 0, 0},
    {"finit_module", __NR_finit_module, A::kRefuse, T::kAlways, 0, 0},
    {"delete_module", __NR_delete_module, A::kRefuse, T::kAlways, 0, 0},
    {"reboot", __NR_reboot, A::kRefuse, T::kAlways, 0, 0},
    {"swapon", __NR_swapon, A::kRefuse, T::kAlways, 0, 0},
    {"swapoff", __NR_swapoff, A::kRefuse, T::kAlways, 0, 0},
    {"acct", __NR_acct, A::kRefuse, T::kAlways, 0, 0},
    {"iopl", __NR_iopl, A::kRefuse, T::kAlways, 0, 0},
    {"ioperm", __NR_ioperm, A::kRefuse, T::kAlways, 0, 0},
    {"settimeofday", __NR_settimeofday, A::kRefuse, T::kAlways, 0, 0},
    {"clock_settime", __NR_clock_settime, A::kRefuse, T::kAlways, 0, 0},
    {"clock_adjtime", __NR_clock_adjtime, A::kRefuse, T::kAlways, 0, 0},
    {"adjtimex", __NR_adjtimex, A::kRefuse, T::kAlways, 0, 0},
};
#else
constexpr uint32_t kArchitecture = 0;
constexpr uint32_t kHighestKnownCall = 0;
const std::vector<SeccompRule> kRules;
#endif

// Offsets in struct seccomp_data; arguments are 64-bit and the low half comes first on the
// little-endian machines the table is written for.
constexpr uint32_t kNumberOffset = offsetof(seccomp_data, nr);
constexpr uint32_t kArchOffset = offsetof(seccomp_data, arch);
constexpr uint32_t ArgumentLowOffset(uint8_t argument) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args)) + 8u * argument;
}

sock_filter Statement(uint16_t code, uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter Jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
  return sock_filter{code, ifTrue, ifFalse, k};
}

uint32_t ReturnFor(SeccompAction action) {
  const uint32_t error = action == SeccompAction::kRefuse ? EPERM : ENOSYS;
  return SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA);
}

}  // namespace

const std::vector<SeccompRule>& SeccompRules() { return kRules; }

uint32_t SeccompHighestKnownCall() { return kHighestKnownCall; }

std::vector<sock_filter> BuildSeccompProgram() {
  std::vector<sock_filter> program;
  if (kRules.empty()) return program;
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, kArchOffset));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, kNumberOffset));
  program.push_back(Jump(BPF_JMP | BPF_JGT | BPF_K, kHighestKnownCall, 0, 1));
  program.push_back(Statement(BPF_RET | BPF_K, ReturnFor(SeccompAction::kUnsupported)));
  // Each rule: reload the number (an argument test replaced it), skip the rule when it differs,
  // else return the rule's answer (after the argument test, when there is one).
  for (const SeccompRule& rule : kRules) {
    program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, kNumberOffset));
    if (rule.test == SeccompTest::kAlways) {
      program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, rule.number, 0, 1));
    } else {
      program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, rule.number, 0, 3));
      program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, ArgumentLowOffset(rule.argument)));
      const uint16_t test = rule.test == SeccompTest::kAnyBit ? BPF_JSET : BPF_JEQ;
      program.push_back(Jump(BPF_JMP | test | BPF_K, rule.value, 0, 1));
    }
    program.push_back(Statement(BPF_RET | BPF_K, ReturnFor(rule.action)));
  }
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}
