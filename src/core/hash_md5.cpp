// MD5 (RFC 1321).

#include <utility>

#include "base/byte_order.h"
#include "base/memory.h"
#include "core/hash.h"
#include "core/hash_context.h"

namespace {

// The sine-derived constants of RFC 1321, one per step.
constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// The rotations of each round's four steps.
constexpr int kMd5Shift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Which message word step i adds: i, 5i + 1, 3i + 5 and 7i (mod 16) in the four rounds.
constexpr int Md5WordIndex(int i) {
  if (i < 16) return i;
  if (i < 32) return (5 * i + 1) % 16;
  if (i < 48) return (3 * i + 5) % 16;
  return (7 * i) % 16;
}

// Step i of the 64. The four chaining variables take turns: step i updates s[(64 - i) % 4] (the "a"
// of the step), whose neighbours in turn are b, c and d. The sum of constant and message word does
// not depend on the previous step, so it is added first, off the chain from step to step.
template <int i>
inline __attribute__((always_inline)) void Md5Step(uint32_t (&s)[4], const uint8_t* block) {
  uint32_t& a = s[(64 - i) % 4];
  const uint32_t b = s[(65 - i) % 4];
  const uint32_t c = s[(66 - i) % 4];
  const uint32_t d = s[(67 - i) % 4];
  a += kMd5K[i] + DigestWordLE(block + 4 * Md5WordIndex(i));
  if constexpr (i < 16) {
    a += d ^ (b & (c ^ d));  // (b & c) | (~b & d)
  } else if constexpr (i < 32) {
    a += (d & b) + (~d & c);  // the two terms share no bits, so | may be +
  } else if constexpr (i < 48) {
    a += b ^ c ^ d;
  } else {
    a += c ^ (b | ~d);
  }
  a = b + DigestRotl<kMd5Shift[(i / 16) * 4 + i % 4]>(a);
}

template <int... kSteps>
inline __attribute__((always_inline)) void Md5Steps(uint32_t (&s)[4], const uint8_t* block,
                                                    std::integer_sequence<int, kSteps...>) {
  (Md5Step<kSteps>(s, block), ...);
}

// The working variables live in registers and the message words are read from the block as they
// are needed, so nothing but the chaining words holds message-derived state in memory.
void Md5Transform(uint32_t* words, const uint8_t* blocks, uint64_t n) {
  for (uint64_t k = 0; k < n; ++k, blocks += kDigestBlockSize) {
    uint32_t s[4] = {words[0], words[1], words[2], words[3]};
    Md5Steps(s, blocks, std::make_integer_sequence<int, 64>{});
    words[0] += s[0];
    words[1] += s[1];
    words[2] += s[2];
    words[3] += s[3];
  }
}

constexpr uint32_t kMd5Initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

int Md5Init(v3Hash* hash) { return BlockDigestInit(hash, kMd5Initial); }

}  // namespace

const v3HashMethod v3HashMD5 = {Md5Init, BlockDigestUpdate<4, Md5Transform>,
                                BlockDigestFinal<4, Md5Transform, false>};
