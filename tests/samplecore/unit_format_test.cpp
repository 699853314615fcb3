/*
 * Checks the byte layout of work units and results, and the codes returned for damaged bytes. The
 * layout tests encode a small lattice unit and look at the bytes twice: directly at fixed offsets,
 * which catches an encoder and a decoder that share the same wrong layout, and through the
 * decoder, which shows that the values come back. The damage tests start from a good encoding and
 * change a copy. A digest in the header covers the particle data, so a test aimed at a check
 * behind the digest has to recompute it first.
 */
#include "samplecore/unit_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "base/byte_order.h"
#include "samplecore/test_units.h"

namespace samplecore {
namespace {

// Reads through the little-endian load, so the expected numbers hold on a host of either byte
// order. Nothing checks the range: offset + 4 must lie within bytes.
uint32_t Field32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  v3Load32LE(&v, bytes.data() + offset);
  return v;
}
double FieldReal(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t v = 0;
  v3Load64LE(&v, bytes.data() + offset);
  // The eight bytes are the bit pattern of the double, so the comparisons in the tests can be
  // exact.
  return std::bit_cast<double>(v);
}
void SetReal(std::vector<uint8_t>* bytes, size_t offset, double value) {
  v3Store64LE(bytes->data() + offset, std::bit_cast<uint64_t>(value));
}
// Recomputes the digest at 128 after a test changed the particle data on purpose.
void Reseal(std::vector<uint8_t>* bytes) {
  // The digest covers everything behind the header and not the header itself, so a changed header
  // field needs no resealing.
  v3Store64LE(bytes->data() + 128, Fnv1a64(bytes->data() + kHeaderSize, bytes->size() - kHeaderSize));
}

TEST(Fnv1a64, KnownValues) {
  // With no input the result is the starting value of the hash.
  EXPECT_EQ(Fnv1a64("", 0), 0xCBF29CE484222325ULL);
  EXPECT_EQ(Fnv1a64("a", 1), 0xAF63DC4C8601EC8CULL);
  EXPECT_EQ(Fnv1a64("foobar", 6), 0x85944171F73967E8ULL);
}

TEST(UnitFormat, FieldsLieAtTheirOffsetsLittleEndian) {
  WorkUnit unit = LatticeUnit("unit-A", 2, 300);
  unit.sizeFactor = 3;
  unit.reportInterval = 25;
  unit.scenario = 4;
  unit.exitCode = -7;
  unit.runTimeMs = 1500;
  std::vector<uint8_t> bytes = EncodeUnit(unit);
  // 2 * 2 * 2 cells of 4 particles make 32. Each particle takes 48 bytes, three doubles of
  // position and three of velocity, behind a header of 136.
  ASSERT_EQ(bytes.size(), 136u + 48u * 32u);
  EXPECT_EQ(std::memcmp(bytes.data(), "QWKU", 4), 0);
  EXPECT_EQ(Field32(bytes, 4), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 8), "unit-A");
  EXPECT_EQ(bytes[72], 32);  // low byte first
  EXPECT_EQ(Field32(bytes, 72), 32u);
  EXPECT_EQ(Field32(bytes, 76), 300u);
  EXPECT_EQ(Field32(bytes, 80), 3u);
  EXPECT_EQ(Field32(bytes, 84), 25u);
  EXPECT_EQ(FieldReal(bytes, 88), 0.005);
  EXPECT_EQ(FieldReal(bytes, 96), unit.box);
  EXPECT_EQ(FieldReal(bytes, 104), unit.cutoff);
  EXPECT_EQ(Field32(bytes, 112), 4u);
  // The exit code is signed: -7 is stored as its two's complement, 2^32 - 7.
  EXPECT_EQ(Field32(bytes, 116), 0xFFFFFFF9u);
  EXPECT_EQ(Field32(bytes, 120), 1500u);
  EXPECT_EQ(FieldReal(bytes, 136), unit.positions[0]);
  // All positions come before the velocities: 32 particles * 24 bytes, then 8 more to reach the
  // second component of the first velocity.
  EXPECT_EQ(FieldReal(bytes, 136 + 24 * 32 + 8), unit.velocities[1]);
  uint64_t digest = 0;
  v3Load64LE(&digest, bytes.data() + 128);
  EXPECT_EQ(digest, Fnv1a64(bytes.data() + 136, bytes.size() - 136));

  WorkUnit back;
  ASSERT_EQ(DecodeUnit(bytes.data(), bytes.size(), &back), 0);
  EXPECT_EQ(back.name, "unit-A");
  EXPECT_EQ(back.particles, 32u);
  // The step count is multiplied by the size factor: 300 * 3 = 900.
  EXPECT_EQ(TotalSteps(back), 900u);
  EXPECT_EQ(ReportInterval(back), 25u);
  EXPECT_EQ(back.exitCode, -7);
  EXPECT_EQ(back.positions, unit.positions);
  EXPECT_EQ(back.velocities, unit.velocities);
}

TEST(UnitFormat, StepCountsAndReportInterval) {
  WorkUnit unit = LatticeUnit("u", 1, 1000);
  // A size factor of 0 counts as 1, so the total stays at 1000.
  unit.sizeFactor = 0;
  EXPECT_EQ(TotalSteps(unit), 1000u);
  // No interval was set here, so it follows from the total: a hundredth of 1000 steps is 10. For
  // 50 steps that would be 0, and the result is held at 1.
  EXPECT_EQ(ReportInterval(unit), 10u);
  unit.steps = 50;
  EXPECT_EQ(ReportInterval(unit), 1u);
  unit.steps = 0x10000;
  unit.sizeFactor = 0x10000;
  EXPECT_EQ(TotalSteps(unit), 0u);  // 2^32 does not fit
}

// Each damage gives the exit code the client reads for it.
TEST(UnitFormat, DamagedUnitsAreRefusedWithTheirExitCodes) {
  const std::vector<uint8_t> good = EncodeUnit(LatticeUnit("unit-B", 2, 100));
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
    int code;
  } cases[] = {
      {"magic", [](auto* b) { (*b)[0] = 'X'; }, kExitFormatUnknown},
      {"version", [](auto* b) { v3Store32LE(b->data() + 4, 2); }, kExitFormatUnknown},
      {"only a magic", [](auto* b) { b->resize(3); }, kExitFormatUnknown},
      {"short header", [](auto* b) { b->resize(100); }, kExitCorrupt},
      {"one byte missing", [](auto* b) { b->pop_back(); }, kExitCorrupt},
      {"one byte extra", [](auto* b) { b->push_back(0); }, kExitCorrupt},
      {"count against size", [](auto* b) { v3Store32LE(b->data() + 72, 31); }, kExitCorrupt},
      {"one particle", [](auto* b) { v3Store32LE(b->data() + 72, 1); }, kExitCorrupt},
      {"particle data changed", [](auto* b) { (*b)[200] ^= 0x10; }, kExitNotValidated},
      {"digest changed", [](auto* b) { (*b)[130] ^= 0x01; }, kExitNotValidated},
      {"no steps", [](auto* b) { v3Store32LE(b->data() + 76, 0); }, kExitCorrupt},
      {"steps overflow",
       [](auto* b) { v3Store32LE(b->data() + 76, 0x10000), v3Store32LE(b->data() + 80, 0x10000); },
       kExitCorrupt},
      {"zero time step", [](auto* b) { SetReal(b, 88, 0.0); }, kExitCorrupt},
      {"NaN time step", [](auto* b) { SetReal(b, 88, std::nan("")); }, kExitCorrupt},
      {"negative box", [](auto* b) { SetReal(b, 96, -3.0); }, kExitCorrupt},
      {"cut-off beyond half the box", [](auto* b) { SetReal(b, 104, FieldReal(*b, 96) * 0.51); },
       kExitCorrupt},
      {"unknown scenario", [](auto* b) { v3Store32LE(b->data() + 112, kScenarioCount); }, kExitCorrupt},
      {"name not terminated", [](auto* b) { std::memset(b->data() + 8, 'n', 64); }, kExitCorrupt},
      {"name with a control byte", [](auto* b) { (*b)[9] = '\n'; }, kExitCorrupt},
      {"infinite position",
       [](auto* b) {
         // Without the new digest the unit would be refused as kExitNotValidated, as in the row
         // with changed particle data, and the check for finite values would not be reached.
         SetReal(b, 136, std::numeric_limits<double>::infinity());
         Reseal(b);
       },
       kExitCorrupt},
  };
  WorkUnit unit;
  // The undamaged bytes must decode first; otherwise a refusal below would prove nothing about the
  // damage.
  ASSERT_EQ(DecodeUnit(good.data(), good.size(), &unit), 0);
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one damage from hiding the next.
    std::vector<uint8_t> bytes = good;
    c.damage(&bytes);
    EXPECT_EQ(DecodeUnit(bytes.data(), bytes.size(), &unit), c.code) << c.what;
  }
  // No bytes at all count as an unknown format, like the three bytes of the "only a magic" row,
  // and not as a corrupt unit.
  EXPECT_EQ(DecodeUnit(nullptr, 0, &unit), kExitFormatUnknown);
}

TEST(ResultsFormat, RoundTripAndDamageDetection) {
  WorkUnit unit = LatticeUnit("unit-C", 1, 10);
  Results results;
  results.name = unit.name;
  // Eight different bytes, so a swapped or shifted byte shows.
  results.unitDigest = 0x0123456789ABCDEFULL;
  results.particles = unit.particles;
  results.stepsDone = 10;
  results.initialPotential = -12.5;
  results.initialKinetic = 3.25;
  results.finalPotential = -11.75;
  results.finalKinetic = 2.5;
  results.positions = unit.positions;
  results.velocities = unit.velocities;
  std::vector<uint8_t> bytes = EncodeResults(results);
  // One cell holds 4 particles, again at 48 bytes each behind 136.
  ASSERT_EQ(bytes.size(), 136u + 48u * 4u);
  EXPECT_EQ(std::memcmp(bytes.data(), "QWKR", 4), 0);
  uint64_t digest = 0;
  v3Load64LE(&digest, bytes.data() + 72);
  EXPECT_EQ(digest, 0x0123456789ABCDEFULL);
  EXPECT_EQ(Field32(bytes, 80), 4u);
  EXPECT_EQ(Field32(bytes, 84), 10u);
  EXPECT_EQ(FieldReal(bytes, 88), -12.5);
  EXPECT_EQ(FieldReal(bytes, 112), 2.5);

  Results back;
  ASSERT_EQ(DecodeResults(bytes.data(), bytes.size(), &back), 0);
  EXPECT_EQ(back.name, "unit-C");
  EXPECT_EQ(back.finalPotential, -11.75);
  EXPECT_EQ(back.positions, results.positions);
  EXPECT_EQ(back.velocities, results.velocities);
  // One offset lies near the start of the particle data and one is the very last byte, so a digest
  // that stops early is caught. Unlike units, damaged results give -1 whatever the damage.
  for (size_t offset : {size_t{150}, bytes.size() - 1}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[offset] ^= 0x04;
    EXPECT_EQ(DecodeResults(damaged.data(), damaged.size(), &back), -1) << offset;
  }
  // Cutting off 8 bytes removes exactly one double, so the size is still a multiple of 8 but no
  // longer fits the particle count.
  EXPECT_EQ(DecodeResults(bytes.data(), bytes.size() - 8, &back), -1);
  EXPECT_EQ(DecodeResults(bytes.data(), 0, &back), -1);
}

}  // namespace
}  // namespace samplecore
