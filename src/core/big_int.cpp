/*
 * Does sign-magnitude arithmetic on 32-bit limbs, from addition up to modular exponentiation, and
 * converts values to and from big-endian bytes. Addition, multiplication, shifting left and import
 * build their answer in a local temporary, normalise it and hand it to Deliver, which copies it
 * out and frees the temporary. Grow does the allocating, and BigIntFree wipes limbs before
 * releasing them. BigIntModExp rests on BigIntMul and BigIntDivMod, and division in turn on
 * shifts, magnitude comparison and in-place subtraction.
 */
#include "core/big_int.h"

#include "base/byte_order.h"
#include "base/memory.h"

namespace {

// Grows value to exactly n limbs (never shrinks); new limbs are zero. 0 or -1 (value unchanged).
int Grow(BigInt* value, int32_t n) {
  if (n <= value->capacity) return 0;
  if (n > kBigIntMaxLimbs) return -1;
  void* grown = v3Realloc(value->limbs, static_cast<uint64_t>(n) * sizeof(uint32_t), kMemOrdinary);
  if (grown == nullptr) return -1;
  value->limbs = static_cast<uint32_t*>(grown);
  // Clears just the added limbs; BigIntMul and BigIntShl accumulate into a freshly grown value and
  // need it to start at zero.
  v3MemSet(value->limbs + value->capacity, static_cast<uint64_t>(n - value->capacity) * sizeof(uint32_t), 0);
  value->capacity = n;
  return 0;
}

// Drops zero top limbs and the sign of zero. CompareMagnitude depends on this: it ranks by limb
// count first, so a zero top limb would make a small number look large.
void Normalize(BigInt* value) {
  while (value->used > 0 && value->limbs[value->used - 1] == 0) --value->used;
  if (value->used == 0) value->negative = 0;
}

// Copies temp into result and releases temp. 0 or -1 (result unchanged, temp released).
int Deliver(BigInt* result, BigInt* temp) {
  int rc = BigIntCopy(result, temp);
  BigIntFree(temp);
  return rc;
}

int CompareMagnitude(const BigInt* a, const BigInt* b) {
  if (a->used != b->used) return a->used > b->used ? 1 : -1;
  for (int32_t i = a->used - 1; i >= 0; --i) {
    if (a->limbs[i] != b->limbs[i]) return a->limbs[i] > b->limbs[i] ? 1 : -1;
  }
  return 0;
}

// out := |a| + |b| (out is a fresh temporary).
int AddMagnitude(BigInt* out, const BigInt* a, const BigInt* b) {
  // The extra limb takes the last carry: 0xffffffff + 1 gives limbs 0, 1. Normalize drops it when
  // no carry arrives.
  int32_t n = (a->used > b->used ? a->used : b->used) + 1;
  if (Grow(out, n) != 0) return -1;
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t s = carry;
    if (i < a->used) s += a->limbs[i];
    if (i < b->used) s += b->limbs[i];
    out->limbs[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  out->used = n;
  Normalize(out);
  return 0;
}

// big := big - small in place, magnitudes, with |big| >= |small|.
void SubMagnitudeInPlace(BigInt* big, const BigInt* small) {
  int64_t borrow = 0;
  for (int32_t i = 0; i < big->used; ++i) {
    // d is at least -2^32, so adding 2^32 on a borrow brings it back into one limb. Limbs {0, 1}
    // minus {1}: d = -1 becomes 0xffffffff with a borrow, then 1 - 1 = 0, leaving one limb.
    int64_t d = static_cast<int64_t>(big->limbs[i]) - borrow - (i < small->used ? small->limbs[i] : 0);
    borrow = d < 0 ? 1 : 0;
    big->limbs[i] = static_cast<uint32_t>(d + (borrow << 32));
  }
  Normalize(big);
}

// Sign-magnitude addition of a and (b with its sign flipped when flipB).
int AddSigned(BigInt* result, const BigInt* a, const BigInt* b, bool flipB) {
  if (result == nullptr || a == nullptr || b == nullptr) return -1;
  // Subtraction is addition with b's sign flipped. 5 - 7 becomes 5 + (-7): the signs differ and b
  // is larger, so the result is 7 - 5 = 2 with b's flipped sign, -2.
  uint32_t signB = flipB ? (b->negative ^ 1u) : b->negative;
  BigInt t{};
  if (a->negative == signB || BigIntIsZero(b) || BigIntIsZero(a)) {
    if (AddMagnitude(&t, a, b) != 0) return BigIntFree(&t), -1;
    // A zero a has no useful sign, so 0 - 7 takes the flipped sign of b. 0 - 0 also gets a 1 here,
    // which the Normalize below clears.
    t.negative = BigIntIsZero(a) ? signB : a->negative;
  } else {
    const BigInt* big = CompareMagnitude(a, b) >= 0 ? a : b;
    const BigInt* small = big == a ? b : a;
    if (BigIntCopy(&t, big) != 0) return BigIntFree(&t), -1;
    SubMagnitudeInPlace(&t, small);
    t.negative = big == a ? a->negative : signB;
  }
  Normalize(&t);
  return Deliver(result, &t);
}

}  // namespace

int BigIntInit(BigInt* value) {
  if (value == nullptr) return -1;
  *value = BigInt{};
  return 0;
}

void BigIntFree(BigInt* value) {
  if (value == nullptr) return;
  if (value->limbs != nullptr) {
    // Covers the whole capacity, since limbs above used may have held data earlier.
    v3Wipe(value->limbs, static_cast<uint64_t>(value->capacity) * sizeof(uint32_t));
    v3Free(value->limbs);
  }
  *value = BigInt{};
}

int BigIntCopy(BigInt* destination, const BigInt* source) {
  if (destination == nullptr || source == nullptr) return -1;
  if (destination == source) return 0;
  if (Grow(destination, source->used) != 0) return -1;
  if (source->used > 0) {
    v3MemCopy(destination->limbs, source->limbs, static_cast<uint64_t>(source->used) * sizeof(uint32_t));
  }
  // Clears what a longer earlier value left behind. BigIntSetBit can raise used across several
  // limbs at once and would otherwise bring the old contents back.
  if (destination->capacity > source->used) {
    v3MemSet(destination->limbs + source->used,
             static_cast<uint64_t>(destination->capacity - source->used) * sizeof(uint32_t), 0);
  }
  destination->used = source->used;
  destination->negative = source->negative;
  return 0;
}

int BigIntSetInt(BigInt* value, int32_t n) {
  if (value == nullptr) return -1;
  if (Grow(value, 1) != 0) return -1;
  v3MemSet(value->limbs, static_cast<uint64_t>(value->capacity) * sizeof(uint32_t), 0);
  // Negating as unsigned keeps INT32_MIN defined: it gives 0x80000000, where -n would overflow.
  uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  value->limbs[0] = magnitude;
  value->used = magnitude != 0 ? 1 : 0;
  value->negative = n < 0 ? 1 : 0;
  return 0;
}

int BigIntIsZero(const BigInt* value) { return value == nullptr || value->used == 0 ? 1 : 0; }

int BigIntBitLength(uint32_t* bits, const BigInt* value) {
  if (bits == nullptr || value == nullptr) return -1;
  if (value->used == 0) {
    *bits = 0;
    return 0;
  }
  // A normalised value has a non-zero top limb, so limbs {0, 5} give 32 + 3 = 35 bits.
  uint32_t top = value->limbs[value->used - 1];
  uint32_t n = 0;
  while (top != 0) {
    ++n;
    top >>= 1;
  }
  *bits = 32u * static_cast<uint32_t>(value->used - 1) + n;
  return 0;
}

int BigIntCompare(const BigInt* a, const BigInt* b) {
  static const BigInt kZero{};
  return CompareMagnitude(a != nullptr ? a : &kZero, b != nullptr ? b : &kZero);
}

int BigIntAdd(BigInt* result, const BigInt* a, const BigInt* b) { return AddSigned(result, a, b, false); }

int BigIntSub(BigInt* result, const BigInt* a, const BigInt* b) { return AddSigned(result, a, b, true); }

int BigIntMul(BigInt* result, const BigInt* a, const BigInt* b) {
  if (result == nullptr || a == nullptr || b == nullptr) return -1;
  BigInt t{};
  if (a->used == 0 || b->used == 0) {
    if (BigIntSetInt(&t, 0) != 0) return -1;
    return Deliver(result, &t);
  }
  if (Grow(&t, a->used + b->used) != 0) return -1;
  const BigInt* shortOne = a->used <= b->used ? a : b;
  const BigInt* longOne = shortOne == a ? b : a;
  for (int32_t i = 0; i < shortOne->used; ++i) {
    uint64_t carry = 0;
    uint64_t x = shortOne->limbs[i];
    for (int32_t j = 0; j < longOne->used; ++j) {
      // Cannot overflow: (2^32 - 1)^2 plus two more values of 2^32 - 1 is exactly 2^64 - 1.
      uint64_t p = x * longOne->limbs[j] + t.limbs[i + j] + carry;
      t.limbs[i + j] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    // No earlier row has written limb i + longOne->used, so it is still zero and takes the whole
    // carry in one step.
    for (int32_t k = i + longOne->used; carry != 0 && k < t.capacity; ++k) {
      uint64_t s = static_cast<uint64_t>(t.limbs[k]) + carry;
      t.limbs[k] = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
  }
  t.used = a->used + b->used;
  t.negative = a->negative ^ b->negative;
  Normalize(&t);
  return Deliver(result, &t);
}

int BigIntShl(BigInt* result, const BigInt* value, uint32_t n) {
  if (result == nullptr || value == nullptr) return -1;
  BigInt t{};
  if (value->used == 0) {
    if (BigIntSetInt(&t, 0) != 0) return -1;
    return Deliver(result, &t);
  }
  uint64_t limbShift = n / 32;
  uint32_t bitShift = n % 32;
  // One limb more than the shift itself needs, for bits pushed out of the top: 0x80000000 shifted
  // by 1 gives limbs 0, 1.
  uint64_t size = static_cast<uint64_t>(value->used) + limbShift + 1;
  if (size > static_cast<uint64_t>(kBigIntMaxLimbs)) return -1;
  if (Grow(&t, static_cast<int32_t>(size)) != 0) return -1;
  for (int32_t i = 0; i < value->used; ++i) {
    uint64_t wide = static_cast<uint64_t>(value->limbs[i]) << bitShift;
    t.limbs[i + limbShift] |= static_cast<uint32_t>(wide);
    t.limbs[i + limbShift + 1] |= static_cast<uint32_t>(wide >> 32);
  }
  t.used = static_cast<int32_t>(size);
  t.negative = value->negative;
  Normalize(&t);
  return Deliver(result, &t);
}

int BigIntShr1(BigInt* value) {
  if (value == nullptr) return -1;
  // Going upwards works in place because limb i + 1 is read before it is shifted itself.
  for (int32_t i = 0; i < value->used; ++i) {
    uint32_t next = i + 1 < value->used ? value->limbs[i + 1] : 0;
    value->limbs[i] = (value->limbs[i] >> 1) | (next << 31);
  }
  Normalize(value);
  return 0;
}

int BigIntSetBit(BigInt* value, uint32_t bit) {
  if (value == nullptr) return -1;
  uint32_t index = bit / 32;
  if (index >= static_cast<uint32_t>(value->capacity)) return -1;
  value->limbs[index] |= 1u << (bit % 32);
  if (static_cast<int32_t>(index) >= value->used) value->used = static_cast<int32_t>(index) + 1;
  return 0;
}

int BigIntDivMod(BigInt* quotient, BigInt* remainder, const BigInt* dividend, const BigInt* modulus) {
  if (dividend == nullptr || modulus == nullptr) return -1;
  BigInt q{};
  BigInt r{};
  BigInt d{};
  // Binary long division: d starts as the modulus shifted up to the dividend's bit length; each
  // step subtracts d from r if it fits, sets that quotient bit, then halves d. For 13 / 3 the
  // lengths are 4 and 2, so k = 2 and d = 12: bit 2 is set and r = 1; 6 and 3 no longer fit,
  // giving 4 remainder 1. A dividend below the modulus skips this and is itself the remainder.
  int rc = BigIntSetInt(&q, 0);
  if (rc == 0 && !BigIntIsZero(dividend) && !BigIntIsZero(modulus)) {
    rc = BigIntCopy(&r, dividend);
    r.negative = 0;
    if (rc == 0 && CompareMagnitude(&r, modulus) >= 0) {
      uint32_t dividendBits = 0;
      uint32_t modulusBits = 0;
      BigIntBitLength(&dividendBits, dividend);
      BigIntBitLength(&modulusBits, modulus);
      uint32_t k = dividendBits - modulusBits;
      rc = BigIntShl(&d, modulus, k);
      d.negative = 0;
      // BigIntSetBit never grows its value, so q needs room for bit k before the loop.
      if (rc == 0) rc = Grow(&q, static_cast<int32_t>(k / 32 + 1));
      for (uint32_t n = k; rc == 0; --n) {
        if (CompareMagnitude(&r, &d) >= 0) {
          BigIntSetBit(&q, n);
          SubMagnitudeInPlace(&r, &d);
        }
        // n is unsigned: leaving here stops --n from wrapping below 0.
        if (n == 0) break;
        BigIntShr1(&d);
      }
    }
  }
  if (rc == 0 && quotient != nullptr) rc = BigIntCopy(quotient, &q);
  if (rc == 0 && remainder != nullptr) rc = BigIntCopy(remainder, &r);
  BigIntFree(&q);
  BigIntFree(&r);
  BigIntFree(&d);
  return rc;
}

int BigIntModExp(BigInt* result, const BigInt* base, const BigInt* exponent, const BigInt* modulus) {
  if (result == nullptr || base == nullptr || exponent == nullptr || modulus == nullptr) return -1;
  BigInt acc{};
  BigInt square{};
  BigInt one{};
  int rc = BigIntSetInt(&one, 1);
  // Tested before the exponent, so 0 to the power 0 gives 0, not 1.
  if (rc == 0 && (BigIntIsZero(base) || BigIntIsZero(modulus) || CompareMagnitude(modulus, &one) == 0)) {
    rc = BigIntSetInt(&acc, 0);
  } else if (rc == 0 && BigIntIsZero(exponent)) {
    rc = BigIntSetInt(&acc, 1);
  } else if (rc == 0) {
    // Square and multiply from the lowest exponent bit: square holds base^(2^i) and is multiplied
    // into acc for each set bit, with a reduction after each product to bound the size. 3^5 mod 7:
    // bit 0 makes acc 3, square becomes 2, then 4; bit 2 makes acc 12 mod 7 = 5.
    rc = BigIntSetInt(&acc, 1);
    if (rc == 0) rc = BigIntCopy(&square, base);
    uint32_t bits = 0;
    BigIntBitLength(&bits, exponent);
    for (uint32_t i = 0; rc == 0 && i < bits; ++i) {
      if ((exponent->limbs[i / 32] >> (i % 32)) & 1u) {
        rc = BigIntMul(&acc, &acc, &square);
        if (rc == 0) rc = BigIntDivMod(nullptr, &acc, &acc, modulus);
      }
      if (rc == 0 && i + 1 < bits) {
        rc = BigIntMul(&square, &square, &square);
        if (rc == 0) rc = BigIntDivMod(nullptr, &square, &square, modulus);
      }
    }
  }
  // result is written last because it may be the same object as the exponent or modulus, which the
  // loop reads throughout.
  if (rc == 0) rc = BigIntCopy(result, &acc);
  BigIntFree(&acc);
  BigIntFree(&square);
  BigIntFree(&one);
  return rc;
}

int BigIntImport(BigInt* value, const uint8_t* bytes, uint32_t bits) {
  if (value == nullptr || bytes == nullptr || bits % 8 != 0 || bits > kBigIntMaxBits) return -1;
  // The odd leading bytes form the top limb. 40 bits give whole = 1 and partialBytes = 1, so bytes
  // 01 02 03 04 05 become top limb 0x01 and low limb 0x02030405.
  uint32_t whole = bits / 32;
  uint32_t partialBytes = ((bits % 32) + 7) / 8;
  BigInt t{};
  int32_t size = static_cast<int32_t>(whole + (partialBytes > 0 ? 1 : 0));
  if (size == 0) {
    if (BigIntSetInt(&t, 0) != 0) return -1;
    return Deliver(value, &t);
  }
  if (Grow(&t, size) != 0) return -1;
  const uint8_t* p = bytes;
  if (partialBytes > 0) {
    uint32_t top = 0;
    for (uint32_t i = 0; i < partialBytes; ++i) top = (top << 8) | *p++;
    t.limbs[whole] = top;
  }
  for (uint32_t i = 0; i < whole; ++i) {
    v3Load32BE(&t.limbs[whole - 1 - i], p);
    p += 4;
  }
  t.used = size;
  Normalize(&t);
  return Deliver(value, &t);
}

int BigIntExport(uint8_t* bytes, const BigInt* value, uint32_t capacityBits, uint32_t widthBits) {
  if (bytes == nullptr || value == nullptr || capacityBits % 8 != 0 || widthBits % 8 != 0) return -1;
  uint32_t bits = 0;
  BigIntBitLength(&bits, value);
  // capacityBits limits the value's own length, not the padding: bytes must have room for
  // widthBits / 8 bytes regardless.
  if (bits > capacityBits || bits > kBigIntMaxBits) return -1;
  uint32_t valueBytes = (bits + 7) / 8;
  uint8_t* p = bytes;
  // 0x0102 at width 32 has 2 value bytes, so two zeros are written first: 00 00 01 02.
  for (uint32_t width = widthBits; width / 8 > valueBytes; width -= 8) *p++ = 0;
  if (value->used == 0) return 0;
  // Zero when the bit length is a multiple of 32; the top limb is then full and the loop below
  // writes it.
  uint32_t topBytes = ((bits % 32) + 7) / 8;
  int32_t limb = value->used - 1;
  if (topBytes > 0) {
    uint32_t top = value->limbs[limb--];
    for (uint32_t i = topBytes; i > 0; --i) *p++ = static_cast<uint8_t>(top >> (8 * (i - 1)));
  }
  for (; limb >= 0; --limb) {
    v3Store32BE(p, value->limbs[limb]);
    p += 4;
  }
  return 0;
}
