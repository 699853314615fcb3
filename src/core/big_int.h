#pragma once

// Arbitrary-precision integers for RSA: sign-magnitude, 32-bit limbs least significant first, always
// normalised (the top used limb is non-zero; zero has no used limbs). A zero-filled BigInt is the
// value zero with nothing allocated. Results may alias inputs: new values are built in a temporary
// and copied at the end. Every operation returns 0, or -1 for a missing operand or a failed
// allocation (the result then keeps its previous value), unless stated otherwise.

#include <cstdint>

// Most limbs a value may have, and the matching bit count: byte-string sizes stay below 2^31 bits.
inline constexpr int32_t kBigIntMaxLimbs = 0x3fffffe;
inline constexpr uint32_t kBigIntMaxBits = 0x7fffffc0;

struct BigInt {
  uint32_t* limbs;    // owned; limbs from used up to capacity are zero
  int32_t capacity;   // allocated limbs
  int32_t used;       // significant limbs
  uint32_t negative;  // 0 or 1
};

int BigIntInit(BigInt* value);
void BigIntFree(BigInt* value);
int BigIntCopy(BigInt* destination, const BigInt* source);
// abs(n) in one limb, with the sign of n.
int BigIntSetInt(BigInt* value, int32_t n);
// 1 when the value is zero (also for a missing value), else 0.
int BigIntIsZero(const BigInt* value);
int BigIntBitLength(uint32_t* bits, const BigInt* value);
// -1, 0 or +1 comparing magnitudes (more used limbs is larger). Missing operands compare as zero.
int BigIntCompare(const BigInt* a, const BigInt* b);
int BigIntAdd(BigInt* result, const BigInt* a, const BigInt* b);
int BigIntSub(BigInt* result, const BigInt* a, const BigInt* b);
int BigIntMul(BigInt* result, const BigInt* a, const BigInt* b);
// Quotient and remainder of the magnitudes (either output may be absent). A zero dividend or a zero
// modulus gives zero for both, without failure.
int BigIntDivMod(BigInt* quotient, BigInt* remainder, const BigInt* dividend, const BigInt* modulus);
// base^exponent mod modulus; zero for a zero base or a modulus of 0 or 1; 1 for a zero exponent.
int BigIntModExp(BigInt* result, const BigInt* base, const BigInt* exponent, const BigInt* modulus);
// Reads bits / 8 bytes, most significant first. -1 also for bits not divisible by 8 or above the limit.
int BigIntImport(BigInt* value, const uint8_t* bytes, uint32_t bits);
// Writes the value most significant byte first, left-padded with zeros to width / 8 bytes; a value
// longer than that is written whole (max(width / 8, its bytes) bytes). -1 also for capacity or width
// not divisible by 8, or a value whose bit length exceeds capacity (nothing is written then).
int BigIntExport(uint8_t* bytes, const BigInt* value, uint32_t capacityBits, uint32_t widthBits);
// Internal steps of division, exposed for tests.
int BigIntShl(BigInt* result, const BigInt* value, uint32_t n);
int BigIntShr1(BigInt* value);
// Sets one bit; the capacity must already cover it (-1 otherwise).
int BigIntSetBit(BigInt* value, uint32_t bit);
