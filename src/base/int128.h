#pragma once

// The library's own 128-bit two's-complement integer. One type serves signed and unsigned values;
// the operation decides how the bits are read. Every operation takes its operands by value, returns
// a new value, never allocates and never fails: addition, subtraction and multiplication wrap modulo
// 2^128, division and modulo by zero give 0.

#include <cstdint>

struct v3Int128 {
  uint64_t hi;  // more significant half; its top bit is the sign
  uint64_t lo;  // less significant half
};
static_assert(sizeof(v3Int128) == 16, "v3Int128 is two 64-bit halves, high half first");

v3Int128 v3Int128FromU32(uint32_t x);  // zero-extended
v3Int128 v3Int128FromS32(int32_t x);   // sign-extended
v3Int128 v3Int128FromU64(uint64_t x);  // zero-extended
v3Int128 v3Int128FromS64(int64_t x);   // sign-extended

v3Int128 v3Int128Add(v3Int128 x, v3Int128 y);
v3Int128 v3Int128Sub(v3Int128 x, v3Int128 y);
v3Int128 v3Int128Mul(v3Int128 x, v3Int128 y);  // low 128 bits; same for signed and unsigned

v3Int128 v3Int128UDiv(v3Int128 x, v3Int128 y);  // 0 when y is 0
v3Int128 v3Int128UMod(v3Int128 x, v3Int128 y);  // 0 when y is 0
v3Int128 v3Int128SDiv(v3Int128 x, v3Int128 y);  // truncated toward zero; 0 when y is 0
// Never negative: when exactly one operand is negative and the remainder r of the magnitudes is not
// 0, the result is |y| - r (so -1 mod 60 is 59). 0 when y is 0.
v3Int128 v3Int128SMod(v3Int128 x, v3Int128 y);

v3Int128 v3Int128Shl(v3Int128 x, uint32_t n);  // 0 when n >= 128
v3Int128 v3Int128Shr(v3Int128 x, uint32_t n);  // logical (zero fill); 0 when n >= 128
v3Int128 v3Int128And(v3Int128 x, v3Int128 y);
v3Int128 v3Int128Not(v3Int128 x);  // negate with v3Int128Not followed by adding 1

// Adds 1 to *x and returns the value it had before; a null x gives 0 and changes nothing.
v3Int128 v3Int128Inc(v3Int128* x);

// Comparisons: 1 or 0.
int v3Int128Eq(v3Int128 x, v3Int128 y);
int v3Int128ULt(v3Int128 x, v3Int128 y);
int v3Int128UGt(v3Int128 x, v3Int128 y);
int v3Int128SLt(v3Int128 x, v3Int128 y);
int v3Int128SGt(v3Int128 x, v3Int128 y);

// Signed 64-bit modulo, never negative, by the same rule as v3Int128SMod; 0 when y is 0.
int64_t v3Mod64(int64_t x, int64_t y);

// 1 when d is a NaN (all exponent bits set, fraction not zero), else 0.
int v3IsNaN(double d);
// +1 for positive infinity, -1 for negative infinity, 0 otherwise.
int v3IsInf(double d);
