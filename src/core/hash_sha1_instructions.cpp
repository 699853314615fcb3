// The SHA-1 transform through the processor's SHA extensions (x86-64). Only this file's functions
// are compiled for those instructions, and the method calls them only after the processor said it
// has them.

#include "base/memory.h"
#include "base/platform/machine_info.h"
#include "core/hash_sha1_transform.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define QWK_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

// Four message words of the block, most significant byte first, the first word in the highest lane
// (where SHA1RNDS4 and SHA1MSG1/2 expect the earliest word). Reversing all 16 bytes does both.
QWK_SHA_TARGET inline __m128i LoadWords(const uint8_t* bytes) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reverse);
}

// Four rounds with round function kFunction (0 to 3, one per twenty rounds) on the words w. before
// holds the state of four rounds back: its rotated a is the e of these rounds.
template <int kFunction>
QWK_SHA_TARGET inline void FourRounds(__m128i& abcd, __m128i& before, __m128i w) {
  __m128i e = _mm_sha1nexte_epu32(before, w);
  before = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, kFunction);
}

// The next four schedule words from the last sixteen (oldest first): rotl1(w[i-3] ^ w[i-8] ^
// w[i-14] ^ w[i-16]); SHA1MSG2 supplies the w[i-3] terms, including the one just computed.
QWK_SHA_TARGET inline __m128i NextWords(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
  return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w16, w12), w8), w4);
}

// The next four schedule words replace the oldest four (w16, which the next group's call names last),
// and four rounds run on them.
template <int kFunction>
QWK_SHA_TARGET inline void ScheduledRounds(__m128i& abcd, __m128i& before, __m128i& w16, __m128i w12,
                                           __m128i w8, __m128i w4) {
  w16 = NextWords(w16, w12, w8, w4);
  FourRounds<kFunction>(abcd, before, w16);
}

}  // namespace

QWK_SHA_TARGET void Sha1TransformInstructions(uint32_t* words, const uint8_t* blocks, uint64_t n) {
  // a in the highest lane, d in the lowest; e alone in the highest lane of its register.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(words[4]), 0, 0, 0);
  for (uint64_t k = 0; k < n; ++k, blocks += kDigestBlockSize) {
    const __m128i abcdStart = abcd;
    const __m128i eStart = e0;
    __m128i w0 = LoadWords(blocks);
    __m128i w1 = LoadWords(blocks + 16);
    __m128i w2 = LoadWords(blocks + 32);
    __m128i w3 = LoadWords(blocks + 48);
    // Rounds 0-3 take e as it is; later groups derive it from the state four rounds back.
    __m128i before = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w0), 0);
    FourRounds<0>(abcd, before, w1);
    FourRounds<0>(abcd, before, w2);
    FourRounds<0>(abcd, before, w3);
    // Rounds 16-79: each group first replaces the oldest four schedule words with the next four.
    ScheduledRounds<0>(abcd, before, w0, w1, w2, w3);
    ScheduledRounds<1>(abcd, before, w1, w2, w3, w0);
    ScheduledRounds<1>(abcd, before, w2, w3, w0, w1);
    ScheduledRounds<1>(abcd, before, w3, w0, w1, w2);
    ScheduledRounds<1>(abcd, before, w0, w1, w2, w3);
    ScheduledRounds<1>(abcd, before, w1, w2, w3, w0);
    ScheduledRounds<2>(abcd, before, w2, w3, w0, w1);
    ScheduledRounds<2>(abcd, before, w3, w0, w1, w2);
    ScheduledRounds<2>(abcd, before, w0, w1, w2, w3);
    ScheduledRounds<2>(abcd, before, w1, w2, w3, w0);
    ScheduledRounds<2>(abcd, before, w2, w3, w0, w1);
    ScheduledRounds<3>(abcd, before, w3, w0, w1, w2);
    ScheduledRounds<3>(abcd, before, w0, w1, w2, w3);
    ScheduledRounds<3>(abcd, before, w1, w2, w3, w0);
    ScheduledRounds<3>(abcd, before, w2, w3, w0, w1);
    ScheduledRounds<3>(abcd, before, w3, w0, w1, w2);
    // The e after the last round is the a that entered round 76, rotated by 30, plus the e the block
    // started with.
    e0 = _mm_sha1nexte_epu32(before, eStart);
    abcd = _mm_add_epi32(abcd, abcdStart);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_shuffle_epi32(abcd, 0x1B));
  words[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool Sha1InstructionsAvailable() {
  static const bool available = v3PlatformHasShaInstructions();
  return available;
}

#else

bool Sha1InstructionsAvailable() { return false; }

void Sha1TransformInstructions(uint32_t* words, const uint8_t* blocks, uint64_t n) {
  Sha1TransformPortable(words, blocks, n);
}

#endif
