/*
 * Checks that a checkpoint written as text reads back bit for bit, that damaged text is refused,
 * and how the fixed-size unit info record is laid out. Sample supplies the checkpoint for the
 * first two checks. The damaged cases are cut from its formatted text, so they depend on the exact
 * wording that FormatCheckpoint produces. The record check stands apart and shares no data with
 * them.
 */
#include "samplecore/checkpoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/byte_order.h"

namespace samplecore {
namespace {

// Three coordinates for each of 5 particles make 15 positions and 15 velocities, which is why the
// formatted text begins with "5". The fixed seed makes a failure repeatable.
Checkpoint Sample() {
  Checkpoint c;
  c.name = "unit one";
  c.unitDigest = 0x00ABCDEF01234567ULL;
  c.step = 1200;
  c.total = 2000;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> spread(-10.0, 10.0);
  for (int i = 0; i < 3 * 5; ++i) {
    c.positions.push_back(spread(random));
    c.velocities.push_back(spread(random) * 1e-7);
  }
  c.positions[0] = 5e-324;  // the smallest subnormal
  // Negative zero compares equal to 0.0, so a lost sign shows up only because the round trip
  // compares bit patterns.
  c.velocities[1] = -0.0;
  return c;
}

TEST(Checkpoint, IsXyzTextThatRoundTripsEveryBit) {
  Checkpoint c = Sample();
  std::string text = FormatCheckpoint(c);
  EXPECT_EQ(text.substr(0, 2), "5\n");
  // The space in the name is written as an underscore, as spaces separate the fields of this line,
  // and the digest is padded to 16 hex digits.
  EXPECT_NE(text.find("\nqwk-samplecore unit=unit_one digest=00abcdef01234567 step=1200 total=2000\nAr "),
            std::string::npos);
  Checkpoint back;
  ASSERT_EQ(ParseCheckpoint(text, &back), 0);
  EXPECT_EQ(back.unitDigest, c.unitDigest);
  EXPECT_EQ(back.step, 1200u);
  EXPECT_EQ(back.total, 2000u);
  ASSERT_EQ(back.positions.size(), c.positions.size());
  for (size_t i = 0; i < c.positions.size(); ++i) {
    EXPECT_EQ(std::bit_cast<uint64_t>(back.positions[i]), std::bit_cast<uint64_t>(c.positions[i])) << i;
    EXPECT_EQ(std::bit_cast<uint64_t>(back.velocities[i]), std::bit_cast<uint64_t>(c.velocities[i])) << i;
  }
}

TEST(Checkpoint, DamagedTextIsRefused) {
  std::string good = FormatCheckpoint(Sample());
  // Changes the first match alone, so an "Ar " replacement damages one particle line and leaves
  // the others intact.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  std::string lastLine = good.substr(good.rfind("Ar "));
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - lastLine.size()),  // a particle short
      good + lastLine,                                // a particle too many
      "x\n" + good.substr(2),
      replaced("qwk-samplecore", "other-program"),
      replaced("digest=00abcdef01234567", "digest=abc"),
      replaced(" step=1200", ""),
      replaced(" total=2000", " total=many"),
      replaced("Ar ", "Ne "),
      replaced("Ar ", "Ar nan "),
      good.substr(0, good.size() - 3),  // the last line torn off in the middle of a number
  };
  Checkpoint back;
  for (const std::string& text : cases) EXPECT_EQ(ParseCheckpoint(text, &back), -1) << text.substr(0, 80);
}

TEST(UnitInfo, RecordLayout) {
  auto record = EncodeUnitInfo("unit-7", 5000, 1234);
  ASSERT_EQ(record.size(), 512u);
  uint32_t v = 0;
  v3Load32LE(&v, record.data());
  EXPECT_EQ(v, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 4), "unit-7");
  v3Load32LE(&v, record.data() + 84);
  EXPECT_EQ(v, 5000u);
  v3Load32LE(&v, record.data() + 88);
  EXPECT_EQ(v, 1234u);
  for (size_t i = 92; i < record.size(); ++i) ASSERT_EQ(record[i], 0) << i;

  // A long name is cut so that its zero byte still comes before the step counts.
  auto cut = EncodeUnitInfo(std::string(100, 'n'), 1, 0);
  // The name field runs from byte 4 up to byte 84, which is 80 bytes: 79 characters and the zero
  // byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.data() + 4)), std::string(79, 'n'));
  v3Load32LE(&v, cut.data() + 84);
  EXPECT_EQ(v, 1u);
}

}  // namespace
}  // namespace samplecore
