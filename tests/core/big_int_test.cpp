/*
 * Checks the BigInt functions against tables of precomputed results and against edge cases picked
 * by hand. Most values travel the same way: a hex string becomes a Num through BigIntImport, one
 * operation runs on the inner BigInt, and Hex() turns the result back through BigIntBitLength and
 * BigIntExport for a string comparison. A fault in import or export can therefore surface in the
 * arithmetic tests too. Hex() gives the magnitude alone, so tests that care about the sign look at
 * the negative field themselves.
 */
#include "core/big_int.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"

namespace {

// Results are compared as text with what Hex() returns, so the strings must be lower-case hex
// without leading zeros, and zero must be written "0". The difference is a magnitude, as Hex()
// shows no sign.
struct ArithmeticVector {
  const char *a, *b, *sum, *difference, *product, *quotient, *remainder;
};
struct ModExpVector {
  const char *base, *exponent, *modulus, *result;
};
#include "core/big_int_vectors.inc"

// An owning wrapper so that every test releases its numbers.
struct Num {
  BigInt v{};
  Num() = default;
  // Two digits make a byte, so an odd count gets a leading zero: "5" becomes "05" and is imported
  // as 8 bits.
  explicit Num(const std::string& hex) {
    std::string h = hex.size() % 2 != 0 ? "0" + hex : hex;
    std::vector<uint8_t> bytes = FromHex(h);
    // An empty vector may have a null data pointer; one zero byte gives the import a real buffer
    // of 8 bits.
    if (bytes.empty()) bytes.push_back(0);
    EXPECT_EQ(BigIntImport(&v, bytes.data(), static_cast<uint32_t>(bytes.size() * 8)), 0);
  }
  ~Num() { BigIntFree(&v); }
  // A memberwise copy would share the limbs pointer with its source, and both destructors would
  // then release it.
  Num(const Num&) = delete;
  Num& operator=(const Num&) = delete;
  std::string Hex() const {
    uint32_t bits = 0;
    BigIntBitLength(&bits, &v);
    // The size is rounded up to whole bytes, so 33 bits need 5. The extra byte keeps the vector
    // non-empty when the bit length is 0, and the resize below drops it again.
    std::vector<uint8_t> out((bits + 7) / 8 + 1, 0xEE);
    EXPECT_EQ(BigIntExport(out.data(), &v, (bits + 7) / 8 * 8, 0), 0);
    out.resize((bits + 7) / 8);
    std::string s = ToHex(out);
    size_t first = s.find_first_not_of('0');
    // Strips the padding digit of the top byte, so 5 is exported as "05" and returned as "5". A
    // value without any nonzero digit is returned as "0".
    return first == std::string::npos ? "0" : s.substr(first);
  }
};

TEST(BigIntTest, ArithmeticAgreesWithPython) {
  for (const ArithmeticVector& t : kArithmeticVectors) {
    SCOPED_TRACE(std::string(t.a) + " , " + t.b);
    // r takes the sum, the difference and the product in turn, so each operation must fully
    // replace what the one before left there.
    Num a(t.a), b(t.b), r;
    ASSERT_EQ(BigIntAdd(&r.v, &a.v, &b.v), 0);
    EXPECT_EQ(r.Hex(), t.sum);
    ASSERT_EQ(BigIntSub(&r.v, &a.v, &b.v), 0);
    EXPECT_EQ(r.Hex(), t.difference);
    ASSERT_EQ(BigIntMul(&r.v, &a.v, &b.v), 0);
    EXPECT_EQ(r.Hex(), t.product);
    Num q, m;
    ASSERT_EQ(BigIntDivMod(&q.v, &m.v, &a.v, &b.v), 0);
    EXPECT_EQ(q.Hex(), t.quotient);
    EXPECT_EQ(m.Hex(), t.remainder);
    // Normalised: the top used limb is never zero.
    for (const BigInt* x : {&r.v, &q.v, &m.v}) {
      // A zero result may use no limbs at all and then has no top limb to look at.
      if (x->used > 0) {
        EXPECT_NE(x->limbs[x->used - 1], 0u);
      }
    }
  }
}

TEST(BigIntTest, SubtractionOfLargerFromSmallerIsNegative) {
  Num a("5"), b("100000000"), r;
  // 0x100000000 takes two 32-bit limbs and 5 takes one. The magnitude 0x100000000 - 5 = 0xfffffffb
  // fits one limb again, so the result must shrink as well as turn negative.
  ASSERT_EQ(BigIntSub(&r.v, &a.v, &b.v), 0);
  EXPECT_EQ(r.v.negative, 1u);
  EXPECT_EQ(r.Hex(), "fffffffb");
  ASSERT_EQ(BigIntAdd(&r.v, &r.v, &b.v), 0);  // -fffffffb + 100000000 = 5
  EXPECT_EQ(r.v.negative, 0u);
  EXPECT_EQ(r.Hex(), "5");
}

TEST(BigIntTest, ResultMayAliasOperands) {
  Num a("123456789abcdef0123456789"), b("fedcba987654321");
  ASSERT_EQ(BigIntMul(&a.v, &a.v, &a.v), 0);
  EXPECT_EQ(a.Hex(), "14b66dc33f6acdca878d649590b8763f7ba22aa326fb98751");
  // The quotient overwrites the dividend and the remainder overwrites the divisor, so both
  // operands must be used up before either output is stored. The same division with four separate
  // numbers below supplies the expected values.
  ASSERT_EQ(BigIntDivMod(&a.v, &b.v, &a.v, &b.v), 0);
  Num check("14b66dc33f6acdca878d649590b8763f7ba22aa326fb98751"), q, m, d("fedcba987654321");
  ASSERT_EQ(BigIntDivMod(&q.v, &m.v, &check.v, &d.v), 0);
  EXPECT_EQ(a.Hex(), q.Hex());
  EXPECT_EQ(b.Hex(), m.Hex());
}

TEST(BigIntTest, ModExpAgreesWithPython) {
  for (const ModExpVector& t : kModExpVectors) {
    SCOPED_TRACE(std::string(t.base) + " ^ " + t.exponent + " mod " + t.modulus);
    Num base(t.base), e(t.exponent), m(t.modulus), r;
    ASSERT_EQ(BigIntModExp(&r.v, &base.v, &e.v, &m.v), 0);
    EXPECT_EQ(r.Hex(), t.result);
  }
}

TEST(BigIntTest, ModExpEdgeCases) {
  Num n("c5a1f0d3e7b9a2c4d6e8f0a1b3c5d7e9f1a3b5c7d9e1f3a5b7c9d1e3f5a7b9c1"), e, r, zero("0"), one("1");
  BigIntSetInt(&e.v, 65537);
  ASSERT_EQ(BigIntModExp(&r.v, &zero.v, &e.v, &n.v), 0);
  EXPECT_EQ(r.Hex(), "0");
  ASSERT_EQ(BigIntModExp(&r.v, &one.v, &e.v, &n.v), 0);
  EXPECT_EQ(r.Hex(), "1");
  ASSERT_EQ(BigIntModExp(&r.v, &n.v, &e.v, &n.v), 0);  // x = n
  EXPECT_EQ(r.Hex(), "0");
  // The exponent decides here: the base is 0 modulo n, yet the result is 1.
  ASSERT_EQ(BigIntModExp(&r.v, &n.v, &zero.v, &n.v), 0);  // zero exponent
  EXPECT_EQ(r.Hex(), "1");
  ASSERT_EQ(BigIntModExp(&r.v, &n.v, &e.v, &zero.v), 0);  // zero modulus: zero, no failure
  EXPECT_EQ(r.Hex(), "0");
  // Modulo 1 each remainder is 0, so the result is 0 whatever the base and exponent.
  ASSERT_EQ(BigIntModExp(&r.v, &n.v, &e.v, &one.v), 0);
  EXPECT_EQ(r.Hex(), "0");
}

TEST(BigIntTest, DivModEdgeCases) {
  Num n("abcdef0123456789"), small("1234"), q, r, zero("0");
  ASSERT_EQ(BigIntDivMod(&q.v, &r.v, &small.v, &n.v), 0);
  EXPECT_EQ(q.Hex(), "0");
  EXPECT_EQ(r.Hex(), "1234");
  ASSERT_EQ(BigIntDivMod(&q.v, &r.v, &n.v, &n.v), 0);
  EXPECT_EQ(q.Hex(), "1");
  EXPECT_EQ(r.Hex(), "0");
  // Division by zero is reported as success with both outputs zero, so the return code does not
  // tell a caller that the divisor was zero.
  ASSERT_EQ(BigIntDivMod(&q.v, &r.v, &n.v, &zero.v), 0);
  EXPECT_EQ(q.Hex(), "0");
  EXPECT_EQ(r.Hex(), "0");
  ASSERT_EQ(BigIntDivMod(nullptr, &r.v, &n.v, &small.v), 0);  // either output may be absent
  EXPECT_EQ(BigIntDivMod(&q.v, &r.v, nullptr, &small.v), -1);
}

TEST(BigIntTest, ImportAndExportWidths) {
  std::vector<uint8_t> bytes(128, 0);
  bytes[4] = 0x01;
  bytes[127] = 0x77;
  Num x;
  ASSERT_EQ(BigIntImport(&x.v, bytes.data(), 1024), 0);
  // Bytes 0 to 3 are zero, which leaves 124 significant bytes, or 31 limbs of 4 bytes instead of
  // 32.
  EXPECT_EQ(x.v.used, 31);  // the leading zero bytes give fewer limbs
  std::vector<uint8_t> out(128, 0xEE);
  // The third argument is the room in the buffer and the fourth the width to pad to, both in bits.
  // Padding to 1024 brings back the four leading zero bytes that the import dropped.
  ASSERT_EQ(BigIntExport(out.data(), &x.v, 1024, 1024), 0);
  EXPECT_EQ(ToHex(out), ToHex(bytes));
  // Bit counts not divisible by 8 are refused.
  EXPECT_EQ(BigIntImport(&x.v, bytes.data(), 1020), -1);
  EXPECT_EQ(BigIntImport(&x.v, bytes.data(), 1028), -1);
  EXPECT_EQ(BigIntExport(out.data(), &x.v, 1020, 1024), -1);
  // 24 bits: three bytes in one limb.
  const uint8_t three[] = {0xAB, 0xCD, 0xEF};
  ASSERT_EQ(BigIntImport(&x.v, three, 24), 0);
  EXPECT_EQ(x.v.used, 1);
  // The first byte is the most significant, so AB CD EF reads as 0xABCDEF.
  EXPECT_EQ(x.v.limbs[0], 0xABCDEFu);
  // Too wide for the capacity: refused, nothing written.
  std::vector<uint8_t> small(4, 0xEE);
  EXPECT_EQ(BigIntExport(small.data(), &x.v, 16, 16), -1);
  EXPECT_EQ(ToHex(small), "eeeeeeee");
  // Width smaller than the value: the value's bytes only.
  ASSERT_EQ(BigIntExport(small.data(), &x.v, 32, 8), 0);
  // The width is a minimum and never cuts the value: 8 bits are asked for, all three bytes are
  // written, and the fourth byte of the buffer keeps its 0xEE.
  EXPECT_EQ(ToHex(small), "abcdefee");
  // Zero: all padding.
  Num zero("0");
  std::vector<uint8_t> z(4, 0xEE);
  ASSERT_EQ(BigIntExport(z.data(), &zero.v, 32, 32), 0);
  EXPECT_EQ(ToHex(z), "00000000");
}

TEST(BigIntTest, CompareDecidesByUsedCountFirst) {
  // The top limb of 0x100000000 is 1, less than 0xffffffff, so comparing top limbs without first
  // comparing how many are used would give the wrong order.
  Num big("100000000"), small("ffffffff"), same("ffffffff");
  EXPECT_EQ(BigIntCompare(&big.v, &small.v), 1);
  EXPECT_EQ(BigIntCompare(&small.v, &big.v), -1);
  EXPECT_EQ(BigIntCompare(&small.v, &same.v), 0);
}

TEST(BigIntTest, ShiftsAndBits) {
  Num x("80000001"), r;
  // 33 is one whole limb plus one bit: 0x80000001 doubled is 0x100000002, and a zero limb goes
  // below it. The result spills into a third limb, which the right shift by one empties again.
  ASSERT_EQ(BigIntShl(&r.v, &x.v, 33), 0);
  EXPECT_EQ(r.Hex(), "10000000200000000");
  ASSERT_EQ(BigIntShr1(&r.v), 0);
  EXPECT_EQ(r.Hex(), "8000000100000000");
  uint32_t bits = 0;
  BigIntBitLength(&bits, &r.v);
  EXPECT_EQ(bits, 64u);
  EXPECT_EQ(BigIntSetBit(&r.v, 64 * 4), -1);  // beyond the capacity
  ASSERT_EQ(BigIntSetBit(&r.v, 0), 0);
  EXPECT_EQ(r.Hex(), "8000000100000001");
  BigInt empty{};
  EXPECT_EQ(BigIntIsZero(&empty), 1);
  // The sign is kept apart from the magnitude, so -7 is stored as limb 7 with negative set. The
  // call also has to give the empty number its first storage.
  BigIntSetInt(&empty, -7);
  EXPECT_EQ(empty.negative, 1u);
  EXPECT_EQ(empty.limbs[0], 7u);
  BigIntFree(&empty);
  EXPECT_EQ(empty.limbs, nullptr);
  EXPECT_EQ(empty.capacity, 0);
}

}  // namespace
