// SHA-1 (FIPS 180-1): the method, its portable transform and the choice of transform.

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/byte_order.h"
#include "base/memory.h"
#include "core/hash.h"
#include "core/hash_context.h"
#include "core/hash_sha1_transform.h"

namespace {

template <int kBits>
inline uint32_t Rotl(uint32_t x) {
  return (x << kBits) | (x >> (32 - kBits));
}

// Round i of the 80. The five chaining variables take turns: round i adds into s[(84 - i) % 5] (the
// "e" of the round), which becomes the next round's "a"; s[(81 - i) % 5] ("b") is rotated by 30.
// The message schedule is a ring of the last 16 words.
template <int i>
inline __attribute__((always_inline)) void Sha1Round(uint32_t (&s)[5], uint32_t (&w)[16],
                                                     const uint8_t* block) {
  const uint32_t a = s[(80 - i) % 5];
  uint32_t& b = s[(81 - i) % 5];
  const uint32_t c = s[(82 - i) % 5];
  const uint32_t d = s[(83 - i) % 5];
  uint32_t& e = s[(84 - i) % 5];
  uint32_t x = 0;
  if constexpr (i < 16) {
    x = DigestWordBE(block + 4 * i);
  } else {
    x = Rotl<1>(w[(i + 13) % 16] ^ w[(i + 8) % 16] ^ w[(i + 2) % 16] ^ w[i % 16]);
  }
  w[i % 16] = x;
  if constexpr (i < 20) {
    e += 0x5A827999 + x + (d ^ (b & (c ^ d)));  // (b & c) | (~b & d)
  } else if constexpr (i < 40) {
    e += 0x6ED9EBA1 + x + (b ^ c ^ d);
  } else if constexpr (i < 60) {
    e += 0x8F1BBCDC + x + ((b & c) + (d & (b ^ c)));  // majority; the two terms share no bits
  } else {
    e += 0xCA62C1D6 + x + (b ^ c ^ d);
  }
  e += Rotl<5>(a);
  b = Rotl<30>(b);
}

template <int... kRounds>
inline __attribute__((always_inline)) void Sha1Rounds(uint32_t (&s)[5], uint32_t (&w)[16],
                                                      const uint8_t* block,
                                                      std::integer_sequence<int, kRounds...>) {
  (Sha1Round<kRounds>(s, w, block), ...);
}

// Set in the environment to keep SHA-1 on the portable transform.
constexpr const char* kPortableDigestsVariable = "QWK_PORTABLE_DIGESTS";

bool PortableDigestsRequested() {
  const char* value = std::getenv(kPortableDigestsVariable);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void Sha1TransformOfChoice(uint32_t* words, const uint8_t* blocks, uint64_t n) {
  Sha1TransformChosen()(words, blocks, n);
}

constexpr uint32_t kSha1Initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

int Sha1Init(v3Hash* hash) { return BlockDigestInit(hash, kSha1Initial); }

}  // namespace

void Sha1TransformPortable(uint32_t* words, const uint8_t* blocks, uint64_t n) {
  uint32_t w[16];
  for (uint64_t k = 0; k < n; ++k, blocks += kDigestBlockSize) {
    uint32_t s[5] = {words[0], words[1], words[2], words[3], words[4]};
    Sha1Rounds(s, w, blocks, std::make_integer_sequence<int, 80>{});
    for (int j = 0; j < 5; ++j) words[j] += s[j];
  }
  v3Wipe(w, sizeof(w));
}

DigestTransform Sha1TransformChosen() {
  static const DigestTransform chosen = (Sha1InstructionsAvailable() && !PortableDigestsRequested())
                                            ? Sha1TransformInstructions
                                            : Sha1TransformPortable;
  return chosen;
}

const v3HashMethod v3HashSHA1 = {Sha1Init, BlockDigestUpdate<5, Sha1TransformOfChoice>,
                                 BlockDigestFinal<5, Sha1TransformOfChoice, true>};
