// The portable SHA-1 block transform (FIPS 180-1), for every processor.

#include <cstring>
#include <utility>

#include "base/memory.h"
#include "core/hash_context.h"
#include "core/hash_sha1_transform.h"

namespace {

// Four consecutive schedule words, as one value of the compiler's vector extension (plain C++ to
// the compiler, which turns it into SIMD instructions where the processor has them).
using Words4 = uint32_t __attribute__((vector_size(16)));

template <int kBits>
inline Words4 Rotl4(Words4 x) {
  return (x << kBits) | (x >> (32 - kBits));
}

// Lanes i0 to i3 of the eight lanes of x followed by y.
template <int i0, int i1, int i2, int i3>
inline Words4 Lanes(Words4 x, Words4 y) {
#if defined(__clang__)
  return __builtin_shufflevector(x, y, i0, i1, i2, i3);
#else
  return __builtin_shuffle(x, y, Words4{i0, i1, i2, i3});
#endif
}

// The round constant of each twenty rounds.
constexpr uint32_t kSha1K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// Schedule words 4g to 4g + 3 from the groups before them (v[j] holds words 4j to 4j + 3), and the
// group's words with the round constant added, for the rounds. Words 16 to 31 follow the defining
// recurrence, rotl1(w[i-3] ^ w[i-8] ^ w[i-14] ^ w[i-16]); the w[i-3] of the group's last word is the
// group's own first word, so it is folded in afterwards. Applying the recurrence to itself gives,
// from word 32 on, w[i] = rotl2(w[i-6] ^ w[i-16] ^ w[i-28] ^ w[i-32]), with no term in the group.
template <int g>
inline __attribute__((always_inline)) void Sha1ScheduleGroup(Words4 (&v)[20], uint32_t* wk,
                                                             const uint8_t* block) {
  const Words4 zero = {0, 0, 0, 0};
  if constexpr (g < 4) {
    Words4 x;
    std::memcpy(&x, block + 16 * g, sizeof(x));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Each word's bytes, most significant first.
    x = (x << 24) | ((x << 8) & 0xFF0000) | ((x >> 8) & 0xFF00) | (x >> 24);
#endif
    v[g] = x;
  } else if constexpr (g < 8) {
    Words4 x = Rotl4<1>(v[g - 4] ^ Lanes<2, 3, 4, 5>(v[g - 4], v[g - 3]) ^ v[g - 2] ^
                        Lanes<1, 2, 3, 4>(v[g - 1], zero));
    v[g] = x ^ Rotl4<1>(Lanes<0, 1, 2, 4>(zero, x));
  } else {
    v[g] = Rotl4<2>(v[g - 8] ^ v[g - 7] ^ v[g - 4] ^ Lanes<2, 3, 4, 5>(v[g - 2], v[g - 1]));
  }
  Words4 sum = v[g] + kSha1K[g / 5];
  std::memcpy(wk + 4 * g, &sum, sizeof(sum));
}

// The schedule of a whole block, on its own (for the first block of a run).
template <int... kGroups>
inline __attribute__((always_inline)) void Sha1Schedule(uint32_t* wk, const uint8_t* block,
                                                        std::integer_sequence<int, kGroups...>) {
  Words4 v[20];
  (Sha1ScheduleGroup<kGroups>(v, wk, block), ...);
}

// Round i of the 80. The five chaining variables take turns: round i adds into s[(84 - i) % 5] (the
// "e" of the round), which becomes the next round's "a"; s[(81 - i) % 5] ("b") is rotated by 30.
// wk[i] is the schedule word plus the round constant.
template <int i>
inline __attribute__((always_inline)) void Sha1Round(uint32_t (&s)[5], const uint32_t* wk) {
  const uint32_t a = s[(80 - i) % 5];
  uint32_t& b = s[(81 - i) % 5];
  const uint32_t c = s[(82 - i) % 5];
  const uint32_t d = s[(83 - i) % 5];
  uint32_t& e = s[(84 - i) % 5];
  if constexpr (i < 20) {
    e += wk[i] + (d ^ (b & (c ^ d)));  // (b & c) | (~b & d)
  } else if constexpr (i < 40 || i >= 60) {
    e += wk[i] + (b ^ c ^ d);
  } else {
    e += wk[i] + ((b & c) + (d & (b ^ c)));  // majority; the two terms share no bits
  }
  e += DigestRotl<5>(a);
  b = DigestRotl<30>(b);
}

// The 80 rounds of one block from wk. When next is not null, the schedule of the block at next is
// computed into nextWk between the rounds, a group after every four rounds, so that the processor
// works on both at once.
template <int... kRounds>
inline __attribute__((always_inline)) void Sha1Rounds(uint32_t (&s)[5], const uint32_t* wk, uint32_t* nextWk,
                                                      const uint8_t* next,
                                                      std::integer_sequence<int, kRounds...>) {
  Words4 v[20];
  auto round = [&]<int i>() {
    Sha1Round<i>(s, wk);
    if constexpr (i % 4 == 3) {
      if (next != nullptr) Sha1ScheduleGroup<i / 4>(v, nextWk, next);
    }
  };
  (round.template operator()<kRounds>(), ...);
}

}  // namespace

// Compiled twice from the same source: for the x86-64 baseline, and for processors with AVX2 and
// BMI2 (wider vector instructions, three-operand rotates); the loader picks one for the processor.
#if defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void Sha1TransformPortable(uint32_t* words, const uint8_t* blocks, uint64_t n) {
  // The schedule of the next block is computed while the rounds of this one run, into the other half
  // of wk, so that the rounds read words stored long before.
  alignas(16) uint32_t wk[2][80];
  Sha1Schedule(wk[0], blocks, std::make_integer_sequence<int, 20>{});
  for (uint64_t k = 0; k < n; ++k, blocks += kDigestBlockSize) {
    uint32_t s[5] = {words[0], words[1], words[2], words[3], words[4]};
    const uint8_t* next = k + 1 < n ? blocks + kDigestBlockSize : nullptr;
    Sha1Rounds(s, wk[k % 2], wk[(k + 1) % 2], next, std::make_integer_sequence<int, 80>{});
    for (int j = 0; j < 5; ++j) words[j] += s[j];
  }
  v3Wipe(wk, sizeof(wk));
}
