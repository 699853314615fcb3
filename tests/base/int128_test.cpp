/*
 * Checks the 128-bit integer functions, which work on a pair of 64-bit halves, and the helpers
 * v3Mod64, v3IsInf and v3IsNaN. Fixed cases pin down the edges: carries between halves, the most
 * negative value, zero divisors and oversized shift counts. Sweeps over boundary and pseudo-random
 * values then convert operands with toNative and compare against native arithmetic. The signed
 * modulo follows a rule of its own that differs from the C++ remainder, so those tests rebuild the
 * expected value from magnitudes.
 */
#include "base/int128.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// The compiler's own 128-bit integers serve as the reference the library is checked against.
using U128 = unsigned __int128;
using S128 = __int128;

// The high half must be widened before the shift, since shifting a 64-bit value by 64 is
// undefined.
U128 toNative(v3Int128 x) { return (static_cast<U128>(x.hi) << 64) | x.lo; }
// The second cast keeps just the low 64 bits, so no mask is needed.
v3Int128 fromNative(U128 x) { return v3Int128{static_cast<uint64_t>(x >> 64), static_cast<uint64_t>(x)}; }
v3Int128 make(uint64_t hi, uint64_t lo) { return v3Int128{hi, lo}; }
v3Int128 s(int64_t x) { return v3Int128FromS64(x); }

constexpr uint64_t kAll = ~0ULL;
// In the high half this is the sign bit; in the low half it is an ordinary bit worth 2^63.
constexpr uint64_t kTop = 1ULL << 63;

::testing::AssertionResult sameValue(v3Int128 got, v3Int128 want) {
  if (got.hi == want.hi && got.lo == want.lo) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "got {" << got.hi << ", " << got.lo << "} want {"
                                       << want.hi << ", " << want.lo << "}";
}

// Values at the edges of every half and sign, plus a few ordinary ones.
std::vector<v3Int128> boundaryValues() {
  // The pairs around kTop and kAll are where a wrong carry or sign extension shows. For example,
  // make(0, kTop) is positive although the top bit of its low half is set, while make(kAll, kTop)
  // is INT64_MIN extended to 128 bits. Zero is included, so callers that divide by these values
  // must handle it.
  return {make(0, 0),
          make(0, 1),
          make(0, 2),
          make(0, 3),
          make(0, 7),
          make(0, 10),
          make(0, kAll),
          make(1, 0),
          make(1, kAll),
          make(kTop - 1, kAll),
          make(kTop, 0),
          make(kTop, 1),
          make(kAll, kAll),
          make(kAll, kAll - 1),
          make(kAll, 0),
          make(kAll, kTop),
          make(0, kTop),
          make(kTop >> 1, 0),
          make(0x123456789ABCDEF0ULL, 0x0FEDCBA987654321ULL),
          s(-7),
          s(7),
          s(-3),
          s(3),
          s(60),
          s(-60),
          s(86400),
          make(0, 0xFFFFFFFFULL),
          make(0, 1ULL << 32)};
}

// The seed is fixed, so each call restarts the same sequence and a shorter result is a prefix of a
// longer one. RandomDivisionAgainstNative has to allow for that.
std::vector<v3Int128> randomValues(size_t n) {
  std::mt19937_64 rng(20261218);
  std::vector<v3Int128> out;
  for (size_t i = 0; i < n; ++i) {
    // Mix magnitudes so that short divisors and long dividends both occur.
    const uint32_t bits = static_cast<uint32_t>(rng() % 129);
    U128 v = (static_cast<U128>(rng()) << 64) | rng();
    // Keeps the lowest bits of v: 0 gives the value zero, 8 gives at most 255. The full width is
    // treated separately because shifting a 128-bit one by 128 is undefined.
    v = bits == 128 ? v : (v & ((static_cast<U128>(1) << bits) - 1));
    if (rng() % 4 == 0) v = ~v + 1;  // negative as signed
    out.push_back(fromNative(v));
  }
  return out;
}

// Unsigned sources leave the high half zero, and signed ones fill it with copies of the sign bit.
// INT32_MIN therefore sets the upper 32 bits of the low half as well.
TEST(Int128, ConversionsExtendBySignedness) {
  EXPECT_TRUE(sameValue(v3Int128FromU32(0xFFFFFFFFU), make(0, 0xFFFFFFFFULL)));
  EXPECT_TRUE(sameValue(v3Int128FromS32(-1), make(kAll, kAll)));
  EXPECT_TRUE(sameValue(v3Int128FromS32(INT32_MIN), make(kAll, 0xFFFFFFFF80000000ULL)));
  EXPECT_TRUE(sameValue(v3Int128FromU64(kAll), make(0, kAll)));
  EXPECT_TRUE(sameValue(v3Int128FromS64(INT64_MIN), make(kAll, kTop)));
  EXPECT_TRUE(sameValue(v3Int128FromS64(5), make(0, 5)));
}

TEST(Int128, SubtractingEpochOffsetKeepsFractionAndBorrows) {
  // A time with a fraction: the fraction half must not change.
  const v3Int128 t = make(1000000000, 0xDEADBEEF12345678ULL);
  // s() puts the number into the low half, so here it comes off the low 64 bits. These are large
  // enough that nothing is borrowed from the high half.
  EXPECT_TRUE(sameValue(v3Int128Sub(t, s(946684800)), make(1000000000, 0xDEADBEEF12345678ULL - 946684800)));
  const v3Int128 seconds = make(1000000000, 0x8000000000000000ULL);
  // With the offset in the high half, the low half stays as it was and the high half becomes
  // 1000000000 - 946684800 = 53315200.
  const v3Int128 offset = make(946684800, 0);
  EXPECT_TRUE(sameValue(v3Int128Sub(seconds, offset), make(53315200, 0x8000000000000000ULL)));
  // Borrow across the halves.
  EXPECT_TRUE(sameValue(v3Int128Sub(make(1, 0), make(0, 1)), make(0, kAll)));
  // Results wrap modulo 2^128: going below zero gives all ones, and adding one to all ones gives
  // zero.
  EXPECT_TRUE(sameValue(v3Int128Sub(make(0, 0), make(0, 1)), make(kAll, kAll)));
  EXPECT_TRUE(sameValue(v3Int128Add(make(0, kAll), make(0, 1)), make(1, 0)));
  EXPECT_TRUE(sameValue(v3Int128Add(make(kAll, kAll), make(0, 1)), make(0, 0)));
}

// Operands and results are 64-bit and get sign-extended through s(). The quotient of the INT64_MIN
// row is not used, because 2^63 does not fit this type.
struct SignedCase {
  int64_t x, y, quotient, modulo;
};

// The modulo takes r = |x| mod |y| and, if the signs differ and r is not zero, returns |y| - r.
// For -7 and 3, r is 1 and the result is 2; for 7 and -3 it is also 2, while -7 and -3 give 1. The
// quotient truncates toward zero, so quotient * y + modulo need not give back x: -2 * 3 + 2 is -4,
// not -7. A zero divisor yields 0 for both.
TEST(Int128, SignedDivisionTruncatesAndModuloIsNeverNegative) {
  const SignedCase cases[] = {
      {7, 3, 2, 1},     {-7, 3, -2, 2},    {7, -3, -2, 2},        {-7, -3, 2, 1}, {-1, 60, 0, 59},
      {-60, 60, -1, 0}, {-61, 60, -1, 59}, {6, 3, 2, 0},          {-6, 3, -2, 0}, {5, 0, 0, 0},
      {0, -5, 0, 0},    {1, 1, 1, 0},      {INT64_MIN, -1, 0, 0},
  };
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " / " << c.y);
    const v3Int128 q = v3Int128SDiv(s(c.x), s(c.y));
    const v3Int128 m = v3Int128SMod(s(c.x), s(c.y));
    if (c.x == INT64_MIN) {
      // In 128 bits, INT64_MIN / -1 is simply 2^63.
      EXPECT_TRUE(sameValue(q, make(0, kTop)));
    } else {
      EXPECT_TRUE(sameValue(q, s(c.quotient)));
    }
    EXPECT_TRUE(sameValue(m, s(c.modulo)));
  }
}

TEST(Int128, SignedModuloOfMostNegativeValue) {
  const v3Int128 minValue = make(kTop, 0);
  // -2^127 = -(2^127/3 + ...) ; compare with the floor-modulo rule on native numbers.
  const S128 nativeMin = static_cast<S128>(static_cast<U128>(1) << 127);
  const S128 divisors[] = {3, 7, 10, -3, -10, 1, -1, static_cast<S128>(kAll)};
  for (S128 y : divisors) {
    // The cast is for the message only. It shows the divisor 2^64 - 1 as -1, just like the real
    // -1.
    SCOPED_TRACE(static_cast<int64_t>(y));
    const U128 ym = y < 0 ? static_cast<U128>(-y) : static_cast<U128>(y);
    const U128 r = (static_cast<U128>(1) << 127) % ym;  // |x| mod |y|
    // The dividend is negative, so the signs differ exactly when y is positive. For y = 10, 2^127
    // ends in 8, so r is 8 and the expected modulo is 2; for y = -10 it stays 8.
    const U128 expectMod = (y > 0 && r != 0) ? ym - r : r;
    EXPECT_EQ(toNative(v3Int128SMod(minValue, fromNative(static_cast<U128>(y)))), expectMod);
    // -2^127 / -1 would be 2^127, which the native signed type cannot hold, so there is no native
    // quotient to compare with.
    if (y != -1) {
      EXPECT_EQ(toNative(v3Int128SDiv(minValue, fromNative(static_cast<U128>(y)))),
                static_cast<U128>(nativeMin / y));
    }
  }
}

// The magnitude of INT64_MIN is 2^63, one more than INT64_MAX. For INT64_MAX mod INT64_MIN the
// signs differ and r is 2^63 - 1, so the result is 2^63 - r = 1.
TEST(Int128, Mod64FollowsTheSameRule) {
  const int64_t cases[][3] = {{-1, 7, 6},
                              {-1, 60, 59},
                              {7, 3, 1},
                              {-7, 3, 2},
                              {7, -3, 2},
                              {-7, -3, 1},
                              {5, 0, 0},
                              {0, 7, 0},
                              {-14, 7, 0},
                              {INT64_MIN, 7, 6},
                              {INT64_MAX, INT64_MIN, 1},
                              {-5, INT64_MIN, 5},
                              {INT64_MIN, -1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(v3Mod64(c[0], c[1]), c[2]) << c[0] << " mod " << c[1];
  }
}

TEST(Int128, UnsignedDivisionEdges) {
  const v3Int128 big = make(0x123456789ULL, 42);
  // Division by zero is defined here: quotient and modulo are both 0, and the modulo does not
  // return the dividend.
  EXPECT_TRUE(sameValue(v3Int128UDiv(big, make(0, 0)), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128UMod(big, make(0, 0)), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128SDiv(big, make(0, 0)), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128SMod(big, make(0, 0)), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128UDiv(make(0, 0), big), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128UMod(make(0, 0), big), make(0, 0)));
  // Equal operands; dividend below divisor.
  EXPECT_TRUE(sameValue(v3Int128UDiv(big, big), make(0, 1)));
  EXPECT_TRUE(sameValue(v3Int128UMod(big, big), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128UDiv(make(0, 41), make(0, 42)), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128UMod(make(0, 41), make(0, 42)), make(0, 41)));
  // A divisor with bit 127 set gives 0 or 1.
  const v3Int128 huge = make(kTop | 5, 0);
  EXPECT_TRUE(sameValue(v3Int128UDiv(make(kAll, kAll), huge), make(0, 1)));
  // The remainder is all ones minus huge. The low half of huge is zero, so nothing is borrowed and
  // the halves subtract separately.
  EXPECT_TRUE(sameValue(v3Int128UMod(make(kAll, kAll), huge), make(kAll - (kTop | 5), kAll)));
  // This dividend is exactly huge - 1, the largest value that still gives quotient 0.
  EXPECT_TRUE(sameValue(v3Int128UDiv(make(kTop | 4, kAll), huge), make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128UDiv(make(kAll, kAll), make(0, 1)), make(kAll, kAll)));
  EXPECT_TRUE(sameValue(v3Int128UDiv(make(kAll, kAll), make(kAll, kAll)), make(0, 1)));
}

// Divides boundary and random values by each boundary value, covering one-word and two-word
// divisors in both signed and unsigned form.
TEST(Int128, DivisionMatchesNativeArithmetic) {
  std::vector<v3Int128> values = boundaryValues();
  const std::vector<v3Int128> extra = randomValues(300);
  values.insert(values.end(), extra.begin(), extra.end());
  for (const v3Int128& x : values) {
    for (const v3Int128& y : boundaryValues()) {
      const U128 ux = toNative(x), uy = toNative(y);
      const S128 sx = static_cast<S128>(ux), sy = static_cast<S128>(uy);
      SCOPED_TRACE(::testing::Message() << std::hex << x.hi << ":" << x.lo << " / " << y.hi << ":" << y.lo);
      ASSERT_EQ(toNative(v3Int128UDiv(x, y)), uy == 0 ? 0 : ux / uy);
      ASSERT_EQ(toNative(v3Int128UMod(x, y)), uy == 0 ? 0 : ux % uy);
      // The native operators are undefined for a zero divisor, so the signed reference below
      // cannot be computed for it.
      if (uy == 0) continue;
      // Negating in the unsigned type is defined even for -2^127, whose magnitude becomes 2^127.
      // Negating sx directly would overflow.
      const U128 mx = sx < 0 ? ~ux + 1 : ux, my = sy < 0 ? ~uy + 1 : uy;
      const U128 q = mx / my, r = mx % my;
      const bool oneNegative = (sx < 0) != (sy < 0);
      ASSERT_EQ(toNative(v3Int128SDiv(x, y)), oneNegative ? ~q + 1 : q);
      ASSERT_EQ(toNative(v3Int128SMod(x, y)), oneNegative && r != 0 ? my - r : r);
    }
  }
}

// Both vectors start from the same seed, so ys[i] equals xs[i]. Pairing xs[i] with ys[i + 1]
// avoids dividing each number by itself, and ys has one extra element so that the last index stays
// valid.
TEST(Int128, RandomDivisionAgainstNative) {
  const std::vector<v3Int128> xs = randomValues(2000);
  const std::vector<v3Int128> ys = randomValues(2001);
  for (size_t i = 0; i < xs.size(); ++i) {
    const U128 ux = toNative(xs[i]), uy = toNative(ys[i + 1]);
    ASSERT_EQ(toNative(v3Int128UDiv(xs[i], ys[i + 1])), uy == 0 ? 0 : ux / uy) << i;
    ASSERT_EQ(toNative(v3Int128UMod(xs[i], ys[i + 1])), uy == 0 ? 0 : ux % uy) << i;
    // Unsigned native arithmetic wraps modulo 2^128, which is also what Mul, Add and Sub must do
    // for negative operands.
    ASSERT_EQ(toNative(v3Int128Mul(xs[i], ys[i + 1])), ux * uy) << i;
    ASSERT_EQ(toNative(v3Int128Add(xs[i], ys[i + 1])), ux + uy) << i;
    ASSERT_EQ(toNative(v3Int128Sub(xs[i], ys[i + 1])), ux - uy) << i;
  }
}

// Only the low 128 bits of a product are kept. For kAll * kAll that is 2^128 - 2^65 + 1, so the
// high half is kAll - 1 and the low half 1.
TEST(Int128, MultiplicationWraps) {
  EXPECT_TRUE(sameValue(v3Int128Mul(make(1, 0), make(1, 0)), make(0, 0)));  // 2^64 * 2^64
  EXPECT_TRUE(sameValue(v3Int128Mul(s(-1), s(-1)), make(0, 1)));
  EXPECT_TRUE(sameValue(v3Int128Mul(s(-7), s(3)), s(-21)));
  EXPECT_TRUE(sameValue(v3Int128Mul(make(0, kAll), make(0, kAll)), make(kAll - 1, 1)));
  EXPECT_TRUE(sameValue(v3Int128Mul(make(0, 1ULL << 32), make(1ULL << 31, 0)), make(kTop, 0)));  // 2^127
  EXPECT_TRUE(sameValue(v3Int128Mul(make(0, 1ULL << 33), make(1ULL << 31, 0)), make(0, 0)));     // 2^128
}

struct ShiftCase {
  uint32_t n;
  v3Int128 left, right;
};

// The operand has the top and bottom bits of both halves set, so a bit lost or misplaced at the
// crossing shows up. Shifting left by 1 moves the low half's top bit into the high half, which
// becomes 2 + 1 = 3. Counts of 128 and more must give zero; 129 must not act like 1.
TEST(Int128, ShiftsAtEveryBoundary) {
  const v3Int128 x = make(0x8000000000000001ULL, 0x8000000000000003ULL);
  const ShiftCase cases[] = {
      {0, x, x},
      {1, make(0x0000000000000003ULL, 0x0000000000000006ULL),
       make(0x4000000000000000ULL, 0xC000000000000001ULL)},
      {63, make(0xC000000000000001ULL, 0x8000000000000000ULL),
       make(0x0000000000000001ULL, 0x0000000000000003ULL)},
      {64, make(0x8000000000000003ULL, 0), make(0, 0x8000000000000001ULL)},
      {65, make(0x0000000000000006ULL, 0), make(0, 0x4000000000000000ULL)},
      {127, make(0x8000000000000000ULL, 0), make(0, 1)},
      {128, make(0, 0), make(0, 0)},
      {129, make(0, 0), make(0, 0)},
      {0xFFFFFFFFU, make(0, 0), make(0, 0)},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_TRUE(sameValue(v3Int128Shl(x, c.n), c.left));
    EXPECT_TRUE(sameValue(v3Int128Shr(x, c.n), c.right));
  }
  // Every count from 0 to 130 against the native shifts (logical right shift).
  const v3Int128 y = make(0xF0E1D2C3B4A59687ULL, 0x78695A4B3C2D1E0FULL);
  for (uint32_t n = 0; n <= 130; ++n) {
    const U128 ny = toNative(y);
    // The native shift is undefined from 128 on, so the expected zero is written out for those
    // counts.
    ASSERT_EQ(toNative(v3Int128Shl(y, n)), n >= 128 ? 0 : ny << n) << n;
    ASSERT_EQ(toNative(v3Int128Shr(y, n)), n >= 128 ? 0 : ny >> n) << n;
  }
}

// v3Int128Inc works like a postfix increment: it returns the old value and stores the new one
// through the pointer, with the carry passing into the high half. A null pointer yields zero.
TEST(Int128, BitwiseAndIncrement) {
  EXPECT_TRUE(sameValue(v3Int128And(make(0xF0F0, 0xFF00), make(0x0FF0, 0x0F0F)), make(0x00F0, 0x0F00)));
  EXPECT_TRUE(sameValue(v3Int128Not(make(0, 0)), make(kAll, kAll)));
  v3Int128 x = make(0, kAll);
  EXPECT_TRUE(sameValue(v3Int128Inc(&x), make(0, kAll)));
  EXPECT_TRUE(sameValue(x, make(1, 0)));
  v3Int128 top = make(kAll, kAll);
  EXPECT_TRUE(sameValue(v3Int128Inc(&top), make(kAll, kAll)));
  EXPECT_TRUE(sameValue(top, make(0, 0)));
  EXPECT_TRUE(sameValue(v3Int128Inc(nullptr), make(0, 0)));
}

// Compares each boundary value with every other and with itself. Results must be exactly 1 or 0,
// not just nonzero.
TEST(Int128, ComparisonsByHalvesAndSign) {
  const std::vector<v3Int128> values = boundaryValues();
  for (const v3Int128& x : values) {
    for (const v3Int128& y : values) {
      const U128 ux = toNative(x), uy = toNative(y);
      const S128 sx = static_cast<S128>(ux), sy = static_cast<S128>(uy);
      ASSERT_EQ(v3Int128Eq(x, y), ux == uy ? 1 : 0);
      ASSERT_EQ(v3Int128ULt(x, y), ux < uy ? 1 : 0);
      ASSERT_EQ(v3Int128UGt(x, y), ux > uy ? 1 : 0);
      ASSERT_EQ(v3Int128SLt(x, y), sx < sy ? 1 : 0);
      ASSERT_EQ(v3Int128SGt(x, y), sx > sy ? 1 : 0);
    }
  }
  // The low half is unsigned even in the signed comparison.
  EXPECT_EQ(v3Int128SLt(make(0, 1), make(0, kTop)), 1);
  EXPECT_EQ(v3Int128SLt(s(-1), s(0)), 1);
  // As unsigned, -1 is all ones and so the largest value, which reverses the signed result above.
  EXPECT_EQ(v3Int128ULt(s(-1), s(0)), 0);
}

// v3IsInf reports the sign of the infinity, while v3IsNaN ignores the sign and accepts quiet and
// signaling NaNs. Infinity and NaN share the all-ones exponent and differ only in the fraction
// bits, so each check must reject the other kind. The largest finite and the smallest denormal
// value lie at the ends of the finite range.
TEST(Int128, FloatingPointClassification) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(v3IsInf(inf), 1);
  EXPECT_EQ(v3IsInf(-inf), -1);
  EXPECT_EQ(v3IsInf(nan), 0);
  EXPECT_EQ(v3IsInf(std::numeric_limits<double>::max()), 0);
  EXPECT_EQ(v3IsInf(0.0), 0);
  EXPECT_EQ(v3IsNaN(nan), 1);
  EXPECT_EQ(v3IsNaN(-nan), 1);
  EXPECT_EQ(v3IsNaN(std::numeric_limits<double>::signaling_NaN()), 1);
  EXPECT_EQ(v3IsNaN(inf), 0);
  EXPECT_EQ(v3IsNaN(-inf), 0);
  EXPECT_EQ(v3IsNaN(1.5), 0);
  EXPECT_EQ(v3IsNaN(std::numeric_limits<double>::denorm_min()), 0);
}

}  // namespace
