#include "core/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/checksum_file.h"
#include "core/test_util.h"
#include "support/test_files.h"

namespace {

struct Vector {
  std::string message;
  const char* crc;
  const char* md5;
  const char* sha1;
};

// Published vectors (RFC 1321 appendix, FIPS 180-1 appendix, the CRC-32 check value) and a few more.
const Vector kVectors[] = {
    {"", "00000000", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "e8b7be43", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
    {"abc", "352441c2", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "20159d7f", "f96b697d7cb7938d525a2f31aaf161d0",
     "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
    {"abcdefghijklmnopqrstuvwxyz", "4c2750bd", "c3fcd3d76192e4007dfb496cca67e13b",
     "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "7ca94a72",
     "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "171a3f5f",
     "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"123456789", "cbf43926", "25f9e794323b453885f5181f1b624d0b", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
};

std::string Padded(const std::string& hex) { return hex + std::string(64 - hex.size(), '0'); }

std::string Digest(const v3HashMethod& method, const std::string& m) {
  uint8_t result[kHashResultSize];
  EXPECT_EQ(v3HashBuffer(result, method, m.data(), m.size()), 0);
  return ToHex(result, kHashResultSize);
}

TEST(HashTest, PublishedVectorsWhole) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.message);
    EXPECT_EQ(Digest(v3HashCRC32, v.message), Padded(v.crc));
    EXPECT_EQ(Digest(v3HashMD5, v.message), Padded(v.md5));
    EXPECT_EQ(Digest(v3HashSHA1, v.message), Padded(v.sha1));
    // The combined digest: all of MD5, then the first 16 bytes of SHA-1.
    EXPECT_EQ(Digest(v3HashMD5SHA1, v.message), std::string(v.md5) + std::string(v.sha1).substr(0, 32));
  }
}

TEST(HashTest, MillionAs) {
  std::string m(1000000, 'a');
  EXPECT_EQ(Digest(v3HashSHA1, m), Padded("34aa973cd4c4daa4f61eeb2bdbad27316534016f"));
  EXPECT_EQ(Digest(v3HashMD5, m), Padded("7707d6ae4e027c70eea2a935c2296f21"));
  EXPECT_EQ(Digest(v3HashCRC32, m), Padded("dc25bfbc"));
}

const v3HashMethod* const kMethods[] = {&v3HashCRC32, &v3HashMD5, &v3HashSHA1, &v3HashMD5SHA1};

TEST(HashTest, ByteByByteAndEverySplitMatchWhole) {
  // Lengths around the padding boundary and across several blocks.
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    std::string m;
    for (size_t i = 0; i < length; ++i) m += static_cast<char>((i * 131 + 7) & 0xFF);
    for (const v3HashMethod* method : kMethods) {
      std::string whole = Digest(*method, m);
      v3Hash h{};
      ASSERT_EQ(v3HashBegin(&h, *method), 0);
      for (char c : m) ASSERT_EQ(v3HashUpdate(&h, &c, 1), 0);
      uint8_t r[kHashResultSize];
      ASSERT_EQ(v3HashFinal(r, &h), 0);
      EXPECT_EQ(ToHex(r, kHashResultSize), whole) << "byte by byte, length " << length;
      for (size_t split = 0; split <= length; ++split) {
        v3Hash s{};
        ASSERT_EQ(v3HashBegin(&s, *method), 0);
        ASSERT_EQ(v3HashUpdate(&s, m.data(), split), 0);
        ASSERT_EQ(v3HashUpdate(&s, m.data() + split, length - split), 0);
        ASSERT_EQ(v3HashFinal(r, &s), 0);
        ASSERT_EQ(ToHex(r, kHashResultSize), whole) << "split at " << split << ", length " << length;
      }
    }
  }
}

TEST(HashTest, StatesAndCodes) {
  v3Hash h{};
  uint8_t r[kHashResultSize];
  EXPECT_EQ(v3HashUpdate(&h, "x", 1), kHashErrState);  // idle
  EXPECT_EQ(v3HashFinal(r, &h), kHashErrState);
  EXPECT_EQ(v3HashBegin(nullptr, v3HashSHA1), kHashErrArgument);
  EXPECT_EQ(v3HashBegin(&h, nullptr, v3HashSHA1.update, v3HashSHA1.final), kHashErrArgument);
  ASSERT_EQ(v3HashBegin(&h, v3HashCRC32), 0);
  EXPECT_EQ(h.state, kHashBegun);
  EXPECT_EQ(v3HashUpdate(&h, nullptr, 1), kHashErrArgument);
  EXPECT_EQ(v3HashUpdate(&h, "x", 0), 0);
  EXPECT_EQ(h.state, kHashFed);
  EXPECT_EQ(v3HashFinal(nullptr, &h), kHashErrArgument);
  ASSERT_EQ(v3HashFinal(r, &h), 0);
  EXPECT_EQ(ToHex(r, kHashResultSize), std::string(64, '0'));  // CRC of nothing
  EXPECT_EQ(h.state, kHashIdle);
  EXPECT_EQ(h.context, nullptr);
  // Finalised: must be begun again.
  EXPECT_EQ(v3HashUpdate(&h, "x", 1), kHashErrState);
  EXPECT_EQ(v3HashFinal(r, &h), kHashErrState);
}

TEST(HashTest, EqualComparesAll32Bytes) {
  uint8_t a[kHashResultSize] = {};
  uint8_t b[kHashResultSize] = {};
  EXPECT_EQ(v3HashEqual(a, b), 1);
  for (size_t i = 0; i < kHashResultSize; ++i) {
    b[i] = 1;
    EXPECT_EQ(v3HashEqual(a, b), 0) << i;
    b[i] = 0;
  }
  EXPECT_EQ(v3HashEqual(a, nullptr), 0);
}

class ChecksumFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ / name;
    qwktest::WriteFileText(path, content);
    return path;
  }
  qwktest::TempDir dir_;
};

TEST_F(ChecksumFileTest, WholeFileHandsBackItsSizeAndStretchesDiffer) {
  std::string content(300000, 'q');
  for (size_t i = 0; i < content.size(); i += 97) content[i] = static_cast<char>(i);
  std::string path = Write("f.bin", content);
  uint8_t whole[kHashResultSize];
  uint32_t count = 0;
  ASSERT_EQ(ChecksumFile(whole, path.c_str(), 0, &count), 0);
  EXPECT_EQ(count, content.size());
  // Keyed: not the plain SHA-1 of the content.
  EXPECT_NE(ToHex(whole, kHashResultSize), Digest(v3HashSHA1, content));
  EXPECT_EQ(ToHex(whole + 20, 12), std::string(24, '0'));
  // Same stretch given explicitly: same result; a file with the same stretch at an offset too.
  uint8_t again[kHashResultSize];
  uint32_t explicitCount = static_cast<uint32_t>(content.size());
  ASSERT_EQ(ChecksumFile(again, path.c_str(), 0, &explicitCount), 0);
  EXPECT_EQ(v3HashEqual(whole, again), 1);
  std::string shifted = Write("g.bin", "0123" + content);
  explicitCount = static_cast<uint32_t>(content.size());
  ASSERT_EQ(ChecksumFile(again, shifted.c_str(), 4, &explicitCount), 0);
  EXPECT_EQ(v3HashEqual(whole, again), 1);
  // One byte changed: different.
  content[150000] ^= 1;
  std::string other = Write("h.bin", content);
  count = 0;
  ASSERT_EQ(ChecksumFile(again, other.c_str(), 0, &count), 0);
  EXPECT_EQ(v3HashEqual(whole, again), 0);
}

TEST_F(ChecksumFileTest, ShortFileAndMissingFileFail) {
  std::string path = Write("short.bin", "abc");
  uint8_t r[kHashResultSize] = {7};
  uint32_t count = 10;
  EXPECT_EQ(ChecksumFile(r, path.c_str(), 0, &count), -1);
  EXPECT_EQ(r[0], 7);  // nothing written
  count = 0;
  EXPECT_EQ(ChecksumFile(r, (dir_ / "missing").c_str(), 0, &count), -1);
  EXPECT_EQ(ChecksumFile(nullptr, path.c_str(), 0, &count), -1);
}

}  // namespace
