#pragma once
// The kernel's Landlock interface as far as the core's confinement uses it, for every ABI from 1 to
// 7. The system headers of older distributions stop at ABI 2, so the numbers are kept here rather
// than taken from <linux/landlock.h>; they are fixed by the kernel and never change meaning.
#include <cstdint>

namespace landlock {

// System call numbers: the same on every architecture (the generic table).
inline constexpr long kCreateRulesetCall = 444;
inline constexpr long kAddRuleCall = 445;
inline constexpr long kRestrictSelfCall = 446;

// Flag of landlock_create_ruleset: return the highest ABI version instead of a ruleset.
inline constexpr uint32_t kCreateRulesetVersion = 1u << 0;

// Rule types of landlock_add_rule.
inline constexpr int kRulePathBeneath = 1;
inline constexpr int kRuleNetPort = 2;

// File-system rights. ABI 1: bits 0-12.
inline constexpr uint64_t kFsExecute = 1ull << 0;
inline constexpr uint64_t kFsWriteFile = 1ull << 1;
inline constexpr uint64_t kFsReadFile = 1ull << 2;
inline constexpr uint64_t kFsReadDir = 1ull << 3;
inline constexpr uint64_t kFsRemoveDir = 1ull << 4;
inline constexpr uint64_t kFsRemoveFile = 1ull << 5;
inline constexpr uint64_t kFsMakeChar = 1ull << 6;
inline constexpr uint64_t kFsMakeDir = 1ull << 7;
inline constexpr uint64_t kFsMakeReg = 1ull << 8;
inline constexpr uint64_t kFsMakeSock = 1ull << 9;
inline constexpr uint64_t kFsMakeFifo = 1ull << 10;
inline constexpr uint64_t kFsMakeBlock = 1ull << 11;
inline constexpr uint64_t kFsMakeSym = 1ull << 12;
// ABI 2: linking or renaming across directories.
inline constexpr uint64_t kFsRefer = 1ull << 13;
// ABI 3: truncate(2), ftruncate(2) and O_TRUNC.
inline constexpr uint64_t kFsTruncate = 1ull << 14;
// ABI 5: ioctl(2) on character and block devices.
inline constexpr uint64_t kFsIoctlDev = 1ull << 15;

// The rights that a rule on a file (not a directory) may carry.
inline constexpr uint64_t kFsFileRights = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

// Network rights, ABI 4: TCP bind(2) and connect(2).
inline constexpr uint64_t kNetBindTcp = 1ull << 0;
inline constexpr uint64_t kNetConnectTcp = 1ull << 1;

// Scopes, ABI 6: abstract Unix sockets and signals outside the domain.
inline constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;
inline constexpr uint64_t kScopeSignal = 1ull << 1;

// ABI versions at which the pieces above appeared.
inline constexpr int kAbiRefer = 2;
inline constexpr int kAbiTruncate = 3;
inline constexpr int kAbiNetwork = 4;
inline constexpr int kAbiIoctlDev = 5;
inline constexpr int kAbiScopes = 6;
// The highest ABI this client knows; a newer kernel is used at this level.
inline constexpr int kAbiKnown = 7;

// struct landlock_ruleset_attr, whole at ABI 6 and later; older kernels accept it as long as the
// fields they do not know are zero.
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
  uint64_t scoped;
};
static_assert(sizeof(RulesetAttr) == 24, "the kernel's layout");

// struct landlock_path_beneath_attr: packed, 12 bytes.
struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowedAccess;
  int32_t parentFd;
};
static_assert(sizeof(PathBeneathAttr) == 12, "the kernel's layout");

// The file-system rights a ruleset handles at abi (1 to kAbiKnown).
inline constexpr uint64_t HandledFsRights(int abi) {
  uint64_t rights = (1ull << 13) - 1;
  if (abi >= kAbiRefer) rights |= kFsRefer;
  if (abi >= kAbiTruncate) rights |= kFsTruncate;
  if (abi >= kAbiIoctlDev) rights |= kFsIoctlDev;
  return rights;
}

}  // namespace landlock
