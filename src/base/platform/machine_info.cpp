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

uint64_t v3PlatformPhysicalMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}
