#include "base/platform/machine_info.h"

#include <sys/sysinfo.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

int v3PlatformCpuid(uint32_t leaf, uint32_t words[4]) {
#if defined(__i386__) || defined(__x86_64__)
  // __get_cpuid checks the highest supported leaf first and fails on processors without it.
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(leaf, &a, &b, &c, &d) == 0) return -1;
  words[0] = a;
  words[1] = b;
  words[2] = c;
  words[3] = d;
  return 0;
#else
  (void)leaf;
  (void)words;
  return -1;
#endif
}

bool v3PlatformHasShaInstructions() {
#if defined(__i386__) || defined(__x86_64__)
  // Leaf 1: SSSE3 is bit 9 and SSE4.1 bit 19 of ecx. Leaf 7, sub-leaf 0: SHA is bit 29 of ebx.
  constexpr unsigned int kSsse3 = 1u << 9, kSse41 = 1u << 19, kSha = 1u << 29;
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (kSsse3 | kSse41)) != (kSsse3 | kSse41)) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & kSha) != 0;
#else
  return false;
#endif
}

uint64_t v3PlatformPhysicalMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}
