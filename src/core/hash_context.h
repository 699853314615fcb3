#pragma once

// Shared by the digest methods: allocation of a method's context inside its v3Hash.

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "base/memory.h"
#include "core/hash.h"

// Allocates a zero-filled context of size bytes (secure memory first, which the allocator refuses,
// then ordinary memory). 0, or -3 with the object marked failed.
inline int HashContextAlloc(v3Hash* hash, uint64_t size) {
  void* context = v3Alloc(size, kMemSecure);
  if (context == nullptr) context = v3Alloc(size, kMemOrdinary);
  if (context == nullptr) {
    hash->state = kHashFailed;
    return kHashErrNoMemory;
  }
  hash->context = context;
  hash->contextSize = size;
  return 0;
}

// Size of the blocks MD5 and SHA-1 transform, and where the length field starts in the last block.
inline constexpr uint64_t kDigestBlockSize = 64;
inline constexpr uint64_t kDigestLengthOffset = 56;

// The block buffering that MD5 and SHA-1 share: input collects in block until it holds a whole
// block; whole blocks of the input that follow go to the transform straight from the caller's
// bytes, all of one update in one call. count is the total number of bytes fed.
// transform(words, blocks, n) digests n consecutive 64-byte blocks into the chaining words and wipes
// whatever working state it kept in memory once, before it returns.
using DigestTransform = void (*)(uint32_t* words, const uint8_t* blocks, uint64_t n);

inline void DigestFeed(uint8_t* block, uint64_t* count, uint32_t* words, DigestTransform transform,
                       const uint8_t* data, uint64_t length) {
  uint64_t held = *count % kDigestBlockSize;
  *count += length;
  if (held > 0) {
    uint64_t n = kDigestBlockSize - held;
    if (n > length) n = length;
    v3MemCopy(block + held, data, n);
    held += n;
    data += n;
    length -= n;
    if (held < kDigestBlockSize) return;
    transform(words, block, 1);
  }
  uint64_t whole = length / kDigestBlockSize;
  if (whole > 0) transform(words, data, whole);
  v3MemCopy(block, data + whole * kDigestBlockSize, length % kDigestBlockSize);
}

// Padding: 0x80, zeros up to 56 modulo 64, the bit length as 8 bytes (most significant first when
// bigEndianLength, else least significant first), through the same buffering.
inline void DigestPad(uint8_t* block, uint64_t* count, uint32_t* words, DigestTransform transform,
                      bool bigEndianLength) {
  uint64_t bits = *count * 8;
  uint8_t pad[kDigestBlockSize + 8] = {0x80};
  uint64_t held = *count % kDigestBlockSize;
  uint64_t padLength =
      held < kDigestLengthOffset ? kDigestLengthOffset - held : kDigestBlockSize + kDigestLengthOffset - held;
  for (int i = 0; i < 8; ++i) {
    int shift = bigEndianLength ? 56 - 8 * i : 8 * i;
    pad[padLength + i] = static_cast<uint8_t>(bits >> shift);
  }
  DigestFeed(block, count, words, transform, pad, padLength + 8);
  v3Wipe(pad, sizeof(pad));
}

// A little-endian message word of a block, assembled from bytes (the compiler makes one load of it).
// Unlike v3Load32LE it takes no null pointer, which keeps a test and a second path out of every step.
inline uint32_t DigestWordLE(const uint8_t* b) {
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | uint32_t{b[0]};
}

// x rotated left by kBits (1 to 31).
template <int kBits>
inline uint32_t DigestRotl(uint32_t x) {
  return (x << kBits) | (x >> (32 - kBits));
}

// The context of a block digest with kWords chaining words, and the three callbacks around it that
// MD5 and SHA-1 share; they differ in the transform, the initial words and the byte order of the
// length field and of the result words.
template <size_t kWords>
struct BlockDigestContext {
  uint8_t block[kDigestBlockSize];
  uint32_t words[kWords];
  uint64_t count;
};

template <size_t kWords>
int BlockDigestInit(v3Hash* hash, const uint32_t (&initial)[kWords]) {
  int rc = HashContextAlloc(hash, sizeof(BlockDigestContext<kWords>));
  if (rc != 0) return rc;
  auto* c = static_cast<BlockDigestContext<kWords>*>(hash->context);
  for (size_t i = 0; i < kWords; ++i) c->words[i] = initial[i];
  return 0;
}

template <size_t kWords, DigestTransform kTransform>
int BlockDigestUpdate(v3Hash* hash, const void* data, uint64_t length) {
  auto* c = static_cast<BlockDigestContext<kWords>*>(hash->context);
  DigestFeed(c->block, &c->count, c->words, kTransform, static_cast<const uint8_t*>(data), length);
  return 0;
}

template <size_t kWords, DigestTransform kTransform, bool kBigEndian>
int BlockDigestFinal(uint8_t* result, v3Hash* hash) {
  auto* c = static_cast<BlockDigestContext<kWords>*>(hash->context);
  DigestPad(c->block, &c->count, c->words, kTransform, kBigEndian);
  v3MemSet(result, kHashResultSize, 0);
  for (size_t i = 0; i < kWords; ++i) {
    if (kBigEndian) {
      v3Store32BE(result + 4 * i, c->words[i]);
    } else {
      v3Store32LE(result + 4 * i, c->words[i]);
    }
  }
  v3Wipe(c, sizeof(*c));
  return 0;
}
