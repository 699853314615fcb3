#include "machine/machine_facts.h"

#include <atomic>
#include <cstring>

#include "base/platform/machine_info.h"

namespace {

// Set by the entry thread before the client thread starts, read by every thread afterwards.
std::atomic<uint64_t> benchmarkFigure{0};

// Bit 23 of the leaf-1 feature word: the processor has MMX.
constexpr uint32_t kMmxFeatureBit = 1u << 23;

// The servers' field for the memory size is 32 bits wide.
constexpr uint64_t kMemoryFieldMax = 0xFFFFFFFFull;

}  // namespace

uint32_t GetOSCode() { return 0; }

uint32_t CpuCodeFromIdentification(const char vendor[12], uint32_t signature, uint32_t features) {
  if (std::memcmp(vendor, "CyrixInstead", 12) == 0) return 1000;
  if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) return 2000;
  if (std::memcmp(vendor, "GenuineIntel", 12) != 0) return 0;

  const uint32_t family = (signature >> 8) & 0xF;
  const bool mmx = (features & kMmxFeatureBit) != 0;
  switch (family) {
    case 0: return 86;
    case 1: return 186;
    case 2: return 286;
    case 3: return 386;
    case 4: return 486;
    case 5: return mmx ? 587 : 586;
    case 6: return mmx ? 687 : 686;
    case 7: return 0;
    default: return mmx ? 87 : 85;
  }
}

uint32_t GetCPUCode() {
  uint32_t leaf0[4];
  uint32_t leaf1[4];
  if (v3PlatformCpuid(0, leaf0) != 0 || v3PlatformCpuid(1, leaf1) != 0) return 0;
  // The vendor text is the second, fourth and third result word, in that order.
  char vendor[12];
  const uint32_t parts[3] = {leaf0[1], leaf0[3], leaf0[2]};
  for (int word = 0; word < 3; ++word) {
    for (int byte = 0; byte < 4; ++byte) vendor[word * 4 + byte] = static_cast<char>(parts[word] >> (8 * byte));
  }
  return CpuCodeFromIdentification(vendor, leaf1[0], leaf1[3]);
}

uint64_t GetMemorySize() {
  const uint64_t total = v3PlatformPhysicalMemory();
  return total > kMemoryFieldMax ? kMemoryFieldMax : total;
}

void SetBenchmarkFigure(uint64_t figure) { benchmarkFigure.store(figure, std::memory_order_relaxed); }

uint64_t BenchmarkFigure() { return benchmarkFigure.load(std::memory_order_relaxed); }
