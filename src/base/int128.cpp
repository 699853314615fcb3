/*
 * Builds 128-bit arithmetic out of two 64-bit halves, and adds a 64-bit modulo and two bit-level
 * tests on doubles. Addition carries between the halves; negation, subtraction, multiplication and
 * division are built on it. Signed division and modulo take magnitudes, run the same unsigned
 * routine and then adjust the result by the operands' signs. No state is kept between calls.
 */
#include "base/int128.h"

#include <cstring>

namespace {

constexpr uint64_t kSignBit = 1ULL << 63;
constexpr uint64_t kLimbMask = 0xFFFFFFFFULL;

bool isNegative(v3Int128 x) { return (x.hi & kSignBit) != 0; }

bool isZero(v3Int128 x) { return x.hi == 0 && x.lo == 0; }

v3Int128 negate(v3Int128 x) { return v3Int128Add(v3Int128Not(x), v3Int128FromU32(1)); }

// The magnitude of a signed value read as unsigned; right for the most negative value as well.
v3Int128 magnitude(v3Int128 x) { return isNegative(x) ? negate(x) : x; }

// Binary shift-and-subtract; at most 128 steps.
void unsignedDivide(v3Int128 dividend, v3Int128 divisor, v3Int128* quotient, v3Int128* remainder) {
  *quotient = v3Int128{0, 0};
  *remainder = v3Int128{0, 0};
  // The zero divisor must leave here: shifting 0 left keeps it 0, so the alignment loop below
  // would never end.
  if (isZero(divisor) || isZero(dividend)) return;
  v3Int128 rem = dividend;
  v3Int128 quo{0, 0};
  uint32_t shifts = 0;
  if (v3Int128UGt(dividend, divisor)) {
    // The divisor stops growing once it reaches the dividend or its top bit is set, so no bit is
    // lost and the right shifts below restore it exactly. For 13 / 3 it goes 3, 6, 12, 24 and
    // shifts is 3.
    while ((divisor.hi & kSignBit) == 0 && v3Int128ULt(divisor, dividend)) {
      divisor = v3Int128Shl(divisor, 1);
      ++shifts;
    }
  }
  // Continuing 13 / 3: 24 does not fit, 12 fits and leaves rem 1 with quo 1, 6 does not fit; quo
  // has then been doubled to 4.
  for (uint32_t i = 0; i < shifts; ++i) {
    if (!v3Int128ULt(rem, divisor)) {
      rem = v3Int128Sub(rem, divisor);
      v3Int128Inc(&quo);
    }
    quo = v3Int128Shl(quo, 1);
    divisor = v3Int128Shr(divisor, 1);
  }
  // The step for the unshifted divisor stands apart because quo must not be doubled after it. It
  // is also the only step when the operands are equal, giving quotient 1 and remainder 0.
  if (!v3Int128ULt(rem, divisor)) {
    rem = v3Int128Sub(rem, divisor);
    v3Int128Inc(&quo);
  }
  *quotient = quo;
  *remainder = rem;
}

uint64_t doubleBits(double d) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(d), "a double is 64 bits");
  std::memcpy(&bits, &d, sizeof(bits));
  return bits;
}

constexpr uint64_t kExponentMask = 0x7FF0000000000000ULL;
constexpr uint64_t kFractionMask = 0x000FFFFFFFFFFFFFULL;

}  // namespace

v3Int128 v3Int128FromU32(uint32_t x) { return v3Int128{0, x}; }

v3Int128 v3Int128FromS32(int32_t x) { return v3Int128FromS64(x); }

v3Int128 v3Int128FromU64(uint64_t x) { return v3Int128{0, x}; }

v3Int128 v3Int128FromS64(int64_t x) { return v3Int128{x < 0 ? ~0ULL : 0ULL, static_cast<uint64_t>(x)}; }

v3Int128 v3Int128Add(v3Int128 x, v3Int128 y) {
  v3Int128 r;
  r.lo = x.lo + y.lo;
  // An unsigned sum that wrapped is smaller than either operand, which reveals the carry: a low
  // half of all ones plus 1 gives 0.
  r.hi = x.hi + y.hi + (r.lo < x.lo ? 1 : 0);
  return r;
}

v3Int128 v3Int128Sub(v3Int128 x, v3Int128 y) {
  return v3Int128Add(v3Int128Add(x, v3Int128Not(y)), v3Int128FromU32(1));
}

v3Int128 v3Int128Mul(v3Int128 x, v3Int128 y) {
  const uint64_t a[4] = {x.lo & kLimbMask, x.lo >> 32, x.hi & kLimbMask, x.hi >> 32};
  const uint64_t b[4] = {y.lo & kLimbMask, y.lo >> 32, y.hi & kLimbMask, y.hi >> 32};
  v3Int128 sum{0, 0};
  for (uint32_t i = 0; i < 4; ++i) {
    // Limb products with i + j of 4 or more weigh at least 2^128 and cannot affect the result.
    for (uint32_t j = 0; i + j < 4; ++j) {
      const uint64_t partial = a[i] * b[j];  // 32 x 32 bits never overflows 64
      if (partial != 0) sum = v3Int128Add(sum, v3Int128Shl(v3Int128FromU64(partial), 32 * (i + j)));
    }
  }
  return sum;
}

v3Int128 v3Int128UDiv(v3Int128 x, v3Int128 y) {
  v3Int128 q, r;
  unsignedDivide(x, y, &q, &r);
  return q;
}

v3Int128 v3Int128UMod(v3Int128 x, v3Int128 y) {
  v3Int128 q, r;
  unsignedDivide(x, y, &q, &r);
  return r;
}

v3Int128 v3Int128SDiv(v3Int128 x, v3Int128 y) {
  v3Int128 q, r;
  unsignedDivide(magnitude(x), magnitude(y), &q, &r);
  // The most negative value divided by -1 wraps back to itself.
  return isNegative(x) != isNegative(y) ? negate(q) : q;
}

v3Int128 v3Int128SMod(v3Int128 x, v3Int128 y) {
  v3Int128 q, r;
  const v3Int128 ym = magnitude(y);
  unsignedDivide(magnitude(x), ym, &q, &r);
  // -7 mod 3 has r = 1 and gives 2, while v3Int128SDiv gives -2, so quotient * y + result does not
  // rebuild x here.
  if (isNegative(x) != isNegative(y) && !isZero(r)) return v3Int128Sub(ym, r);
  return r;
}

v3Int128 v3Int128Shl(v3Int128 x, uint32_t n) {
  if (n == 0) return x;
  if (n >= 128) return v3Int128{0, 0};
  if (n == 64) return v3Int128{x.lo, 0};
  if (n > 64) return v3Int128{x.lo << (n - 64), 0};
  // Here n is 1 to 63, which keeps 64 - n a valid shift count; shifting a 64-bit value by 64 is
  // undefined.
  return v3Int128{(x.hi << n) | (x.lo >> (64 - n)), x.lo << n};
}

v3Int128 v3Int128Shr(v3Int128 x, uint32_t n) {
  if (n == 0) return x;
  if (n >= 128) return v3Int128{0, 0};
  if (n == 64) return v3Int128{0, x.hi};
  if (n > 64) return v3Int128{0, x.hi >> (n - 64)};
  return v3Int128{x.hi >> n, (x.lo >> n) | (x.hi << (64 - n))};
}

v3Int128 v3Int128And(v3Int128 x, v3Int128 y) { return v3Int128{x.hi & y.hi, x.lo & y.lo}; }

v3Int128 v3Int128Not(v3Int128 x) { return v3Int128{~x.hi, ~x.lo}; }

v3Int128 v3Int128Inc(v3Int128* x) {
  if (x == nullptr) return v3Int128{0, 0};
  const v3Int128 before = *x;
  *x = v3Int128Add(before, v3Int128FromU32(1));
  return before;
}

int v3Int128Eq(v3Int128 x, v3Int128 y) { return x.hi == y.hi && x.lo == y.lo ? 1 : 0; }

int v3Int128ULt(v3Int128 x, v3Int128 y) {
  if (x.hi != y.hi) return x.hi < y.hi ? 1 : 0;
  return x.lo < y.lo ? 1 : 0;
}

int v3Int128UGt(v3Int128 x, v3Int128 y) { return v3Int128ULt(y, x); }

int v3Int128SLt(v3Int128 x, v3Int128 y) {
  // Only the high halves carry a sign. When they are equal, the low halves compare unsigned even
  // for negative values: -2 has the smaller low half than -1.
  if (x.hi != y.hi) return static_cast<int64_t>(x.hi) < static_cast<int64_t>(y.hi) ? 1 : 0;
  return x.lo < y.lo ? 1 : 0;
}

int v3Int128SGt(v3Int128 x, v3Int128 y) { return v3Int128SLt(y, x); }

int64_t v3Mod64(int64_t x, int64_t y) {
  if (y == 0) return 0;
  // Magnitudes as unsigned, so that the most negative value is handled too.
  const uint64_t xm = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  const uint64_t ym = y < 0 ? 0 - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
  const uint64_t r = xm % ym;
  // ym is at most 2^63 and r at least 1, so the difference fits in int64_t.
  if ((x < 0) != (y < 0) && r != 0) return static_cast<int64_t>(ym - r);
  return static_cast<int64_t>(r);
}

int v3IsNaN(double d) {
  const uint64_t bits = doubleBits(d);
  return (bits & kExponentMask) == kExponentMask && (bits & kFractionMask) != 0 ? 1 : 0;
}

int v3IsInf(double d) {
  const uint64_t bits = doubleBits(d);
  if ((bits & kExponentMask) != kExponentMask || (bits & kFractionMask) != 0) return 0;
  return (bits & kSignBit) != 0 ? -1 : 1;
}
