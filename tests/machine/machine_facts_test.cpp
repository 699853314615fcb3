#include "machine/machine_facts.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kMmx = 1u << 23;

uint32_t signatureOfFamily(uint32_t family) { return family << 8; }

TEST(CpuCode, FollowsTheVendorAndFamilyTable) {
  struct Case {
    const char* vendor;
    uint32_t family;
    uint32_t features;
    uint32_t code;
  };
  const Case cases[] = {
      {"CyrixInstead", 6, kMmx, 1000}, {"AuthenticAMD", 15, 0, 2000}, {"AuthenticAMD", 4, kMmx, 2000},
      {"GenuineTMx86", 6, kMmx, 0},    {"GenuineIntel", 0, 0, 86},    {"GenuineIntel", 3, kMmx, 386},
      {"GenuineIntel", 4, 0, 486},     {"GenuineIntel", 5, 0, 586},   {"GenuineIntel", 5, kMmx, 587},
      {"GenuineIntel", 6, 0, 686},     {"GenuineIntel", 6, kMmx, 687}, {"GenuineIntel", 7, kMmx, 0},
      {"GenuineIntel", 8, 0, 85},      {"GenuineIntel", 15, kMmx, 87},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CpuCodeFromIdentification(c.vendor, signatureOfFamily(c.family) | 0x0F3, c.features), c.code)
        << c.vendor << " family " << c.family;
  }
}

TEST(CpuCode, IgnoresSignatureBitsOutsideTheFamily) {
  // Model, stepping and the extended family must not change the code.
  EXPECT_EQ(CpuCodeFromIdentification("GenuineIntel", 0x0FF006A5u, 0), 686u);
}

TEST(MachineFacts, MemoryFitsTheThirtyTwoBitField) {
  const uint64_t memory = GetMemorySize();
  EXPECT_GT(memory, 0u);
  EXPECT_LE(memory, 0xFFFFFFFFull);
}

TEST(MachineFacts, BenchmarkFigureIsKeptAsSet) {
  SetBenchmarkFigure(0x1234567890ull);
  EXPECT_EQ(BenchmarkFigure(), 0x1234567890ull);
}

}  // namespace
