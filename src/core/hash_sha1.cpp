// SHA-1 (FIPS 180-1).

#include "base/byte_order.h"
#include "base/memory.h"
#include "core/hash.h"
#include "core/hash_context.h"

namespace {

uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void Sha1Transform(uint32_t* words, const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) v3Load32BE(&w[i], block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f = 0;
    uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
  words[4] += e;
  v3Wipe(w, sizeof(w));
}

constexpr uint32_t kSha1Initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

int Sha1Init(v3Hash* hash) { return BlockDigestInit(hash, kSha1Initial); }

}  // namespace

const v3HashMethod v3HashSHA1 = {Sha1Init, BlockDigestUpdate<5, Sha1Transform>,
                                 BlockDigestFinal<5, Sha1Transform, true>};
