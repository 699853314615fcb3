/*
 * Calls the v3 memory and byte order helpers directly and checks their results, the bytes they
 * write and how they refuse. Each test uses its own buffers, so the tests can run in any order. A
 * recurring probe is the size 1ULL << 32, which needs 33 bits: it must be refused, while a cut to
 * 32 bits would turn it into a harmless-looking 0. Several refusals are followed by a look at the
 * old contents, which must have survived.
 */
#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/byte_order.h"

namespace {

TEST(Alloc, GivesZeroedBlocksRoundedToSixteen) {
  // The sizes sit around the rounding steps: 1, 15 and 16 give 16 bytes, 17 and 32 give 32, and
  // 4095 gives 4096.
  const uint64_t sizes[] = {1, 15, 16, 17, 32, 4095};
  for (uint64_t size : sizes) {
    uint64_t rounded = (size + 15) / 16 * 16;
    unsigned char* block = static_cast<unsigned char*>(v3Alloc(size, kMemOrdinary));
    ASSERT_NE(block, nullptr) << size;
    // Every byte up to the rounded size is there and zero; the sanitizer build reports a touch of
    // any byte that was not allocated.
    for (uint64_t i = 0; i < rounded; ++i) ASSERT_EQ(block[i], 0) << size << " at " << i;
    std::memset(block, 0xAB, rounded);
    EXPECT_EQ(v3Free(block), nullptr);
  }
}

TEST(Alloc, RefusesBadRequestsSilently) {
  struct Case {
    uint64_t size;
    uint32_t kind;
  };
  // The sizes near the 64-bit maximum catch rounding done before the range check: ~0ULL - 3 plus
  // 15 wraps to 11, which rounds down to 0.
  const Case cases[] = {
      {0, kMemOrdinary},     {16, kMemSecure},         {16, 0}, {16, 43}, {1ULL << 32, kMemOrdinary},
      {~0ULL, kMemOrdinary}, {~0ULL - 3, kMemOrdinary}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(v3Alloc(c.size, c.kind), nullptr) << c.size << " kind " << c.kind;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(Realloc, KeepsContentsAndFreesOnZero) {
  char* block = static_cast<char*>(v3Alloc(10, kMemOrdinary));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789", 10);
  char* grown = static_cast<char*>(v3Realloc(block, 100, kMemOrdinary));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
  grown[111] = 'x';  // within the rounded 112 bytes
  // Size 0 frees the block; the leak checker of the sanitizer build would report it otherwise.
  EXPECT_EQ(v3Realloc(grown, 0, kMemOrdinary), nullptr);
  EXPECT_EQ(v3Realloc(nullptr, 0, kMemOrdinary), nullptr);
}

TEST(Realloc, SecureKindPrintsOnceAndLeavesTheBlock) {
  char* block = static_cast<char*>(v3Alloc(8, kMemOrdinary));
  ASSERT_NE(block, nullptr);
  // Eight bytes take in the terminator, which the string comparisons below rely on.
  std::memcpy(block, "secret!", 8);
  testing::internal::CaptureStdout();
  EXPECT_EQ(v3Realloc(block, 100, kMemSecure), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Secure memory requested, but not available.\n");
  EXPECT_STREQ(block, "secret!");
  EXPECT_EQ(v3Realloc(block, 1ULL << 32, kMemOrdinary), nullptr);
  EXPECT_STREQ(block, "secret!") << "a refused resize keeps the old block valid";
  // Both refused calls returned null without taking the block over, so the caller still has to
  // free it.
  v3Free(block);
  EXPECT_EQ(v3Free(nullptr), nullptr);
}

TEST(MemCopy, HandlesOverlapBothWaysAndRefusesOversize) {
  char buf[] = "abcdefghij";
  // The target lies above the source, so a plain forward copy would read bytes it had already
  // replaced and give "abababahij".
  EXPECT_EQ(v3MemCopy(buf + 2, buf, 5), 0);
  EXPECT_STREQ(buf, "ababcdehij");
  char back[] = "abcdefghij";
  // The mirror case: copying from the last byte down would spoil the source here and give
  // "ghfghfghij".
  EXPECT_EQ(v3MemCopy(back, back + 3, 5), 0);
  EXPECT_STREQ(back, "defghfghij");

  char dst[4] = "xyz";
  EXPECT_EQ(v3MemCopy(dst, "abc", 1ULL << 32), -1);
  EXPECT_STREQ(dst, "xyz");
  EXPECT_EQ(v3MemCopy(nullptr, "abc", 3), -1);
  EXPECT_EQ(v3MemCopy(dst, nullptr, 3), -1);
  EXPECT_EQ(v3MemCopy(dst, dst, 3), 0);
  EXPECT_EQ(v3MemCopy(dst, "abc", 0), 0);
  EXPECT_STREQ(dst, "xyz");
}

TEST(MemSet, UsesLowByteAndRefusesOversize) {
  unsigned char buf[4] = {1, 2, 3, 4};
  // Only the low byte 0xFF of 0x1FF is stored, and the fourth byte stays 4 because the length is
  // 3.
  EXPECT_EQ(v3MemSet(buf, 3, 0x1FF), 0);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[2], 0xFF);
  EXPECT_EQ(buf[3], 4);
  EXPECT_EQ(v3MemSet(buf, 1ULL << 32, 0), -1);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(v3MemSet(nullptr, 3, 0), -1);
  EXPECT_EQ(v3MemSet(buf, 0, 0), 0);
}

TEST(MemCmp, GoesPastZeroBytesAndComparesUnsigned) {
  const unsigned char a[] = {0, 0, 1, 0xE9};
  const unsigned char b[] = {0, 0, 2, 0x41};
  const unsigned char c[] = {0, 0, 1, 0x41};
  EXPECT_EQ(v3MemCmp(a, b, 4), 1 - 2);
  // The result is the difference of the first unequal bytes, here 233 - 65 = 168. Signed bytes
  // would give -23 - 65 = -88, with the order reversed.
  EXPECT_EQ(v3MemCmp(a, c, 4), 0xE9 - 0x41);
  EXPECT_EQ(v3MemCmp(a, c, 3), 0);
  // Equal pointers compare as 0 even for length 0 or null. Different pointers with length 0 or one
  // null give -1, so -1 does not always mean "less".
  EXPECT_EQ(v3MemCmp(a, b, 0), -1);
  EXPECT_EQ(v3MemCmp(a, a, 0), 0);
  EXPECT_EQ(v3MemCmp(nullptr, b, 4), -1);
  EXPECT_EQ(v3MemCmp(nullptr, nullptr, 4), 0);
}

TEST(PtrAdd, RefusesWrapAndOversizeOffsets) {
  char buf[8];
  EXPECT_EQ(v3PtrAdd(buf, 5), buf + 5);
  EXPECT_EQ(v3PtrAdd(static_cast<void*>(nullptr), 5), nullptr);
  EXPECT_EQ(v3PtrAdd(buf, 1ULL << 32), nullptr);
  // This address is only calculated with, never read. Adding 15 lands exactly on the highest
  // address, and 16 would wrap to 0.
  void* nearTop = reinterpret_cast<void*>(UINTPTR_MAX - 15);
  EXPECT_EQ(v3PtrAdd(nearTop, 15), reinterpret_cast<void*>(UINTPTR_MAX));
  EXPECT_EQ(v3PtrAdd(nearTop, 16), nullptr);
  EXPECT_EQ(v3PtrAdd(nearTop, 0xFFFFFFFFULL), nullptr);
}

TEST(Wipe, ZeroesEveryByte) {
  unsigned char buf[33];
  std::memset(buf, 0x5A, sizeof buf);
  v3Wipe(buf, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(buf[i], 0);
  // The byte after the wiped range acts as a guard against a wipe that runs too far.
  EXPECT_EQ(buf[32], 0x5A);
  v3Wipe(nullptr, 32);
}

TEST(ByteOrder, BigEndianStoresAndLoads) {
  unsigned char b4[4];
  v3Store32BE(b4, 258);
  EXPECT_EQ(std::memcmp(b4, "\x00\x00\x01\x02", 4), 0);
  unsigned char b8[8] = {0, 0, 0, 0, 0, 0, 1, 0};
  uint64_t v64 = 0;
  v3Load64BE(&v64, b8);
  EXPECT_EQ(v64, 256u);
  v3Store64BE(b8, 0x0102030405060708ULL);
  EXPECT_EQ(std::memcmp(b8, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  uint16_t v16 = 0;
  const unsigned char b2[2] = {0xAB, 0xCD};
  v3Load16BE(&v16, b2);
  EXPECT_EQ(v16, 0xABCD);
  unsigned char s2[2];
  v3Store16BE(s2, 0x1234);
  EXPECT_EQ(s2[0], 0x12);
  EXPECT_EQ(s2[1], 0x34);
  uint32_t v32 = 0;
  const unsigned char hi[4] = {0xFF, 0xEE, 0xDD, 0xCC};
  v3Load32BE(&v32, hi);
  EXPECT_EQ(v32, 0xFFEEDDCCu);
}

TEST(ByteOrder, LittleEndianStoresAndLoads) {
  unsigned char b[8];
  v3Store32LE(b, 0x01020304);
  EXPECT_EQ(std::memcmp(b, "\x04\x03\x02\x01", 4), 0);
  v3Store64LE(b, 0xF1F2F3F4F5F6F7F8ULL);
  EXPECT_EQ(std::memcmp(b, "\xF8\xF7\xF6\xF5\xF4\xF3\xF2\xF1", 8), 0);
  uint64_t v64 = 0;
  v3Load64LE(&v64, b);
  EXPECT_EQ(v64, 0xF1F2F3F4F5F6F7F8ULL);
  uint32_t v32 = 0;
  // Four bytes read from the start of the eight give the low half, because the least significant
  // byte is stored first.
  v3Load32LE(&v32, b);
  EXPECT_EQ(v32, 0xF5F6F7F8u);
  v3Store16LE(b, 0xBEEF);
  uint16_t v16 = 0;
  v3Load16LE(&v16, b);
  EXPECT_EQ(v16, 0xBEEF);
  EXPECT_EQ(b[0], 0xEF);
}

TEST(ByteOrder, UnalignedAccessAndNullPointersAreSafe) {
  unsigned char buf[12] = {};
  // Offset 3 breaks the natural alignment of eight bytes, and the write still ends inside the
  // 12-byte buffer.
  v3Store64BE(buf + 3, 0x1122334455667788ULL);
  uint64_t v = 0;
  v3Load64BE(&v, buf + 3);
  EXPECT_EQ(v, 0x1122334455667788ULL);
  uint32_t keep = 77;
  v3Load32BE(&keep, nullptr);
  EXPECT_EQ(keep, 77u);
  v3Load32BE(nullptr, buf);
  v3Store32BE(nullptr, 5);
  v3Load64LE(nullptr, buf);
  v3Store16LE(nullptr, 5);
}

}  // namespace
