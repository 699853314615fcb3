/*
 * Tests the AES block cipher through the general encoder interface, where one init call picks
 * method, direction and mode. The Cipher helper runs the whole sequence: init, data in pieces of
 * chosen sizes, the end call, then taking the output from the buffer. Published vectors fix the
 * exact bytes, and the piece sizes show that the output does not depend on how the input is cut.
 * The remaining tests cover padding, key sizes without a published vector here, and arguments that
 * init must refuse.
 */
#include "core/block_cipher.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byte_buffer.h"
#include "base/encoder.h"
#include "core/test_util.h"

namespace {

// Runs the cipher over input fed in pieces of the given sizes (cycled); the output, or the init's
// failing code in *rc.
std::vector<uint8_t> Cipher(uint32_t direction, uint32_t mode, const std::vector<uint8_t>& key,
                            const std::vector<uint8_t>* iv, const std::vector<uint8_t>& input,
                            std::vector<size_t> pieces = {}, int* rc = nullptr) {
  // k holds bare pointers into key and iv, which the caller keeps alive for the whole run. The
  // length is given in bits, so a 16-byte key is passed as 128.
  v3CipherKey k{key.data(), iv != nullptr ? iv->data() : nullptr, static_cast<uint32_t>(key.size() * 8)};
  ByteBuffer out{};
  v3Encoder e{};
  int init = v3DecompressInit(&out, &e, kBlockCipherMethod, direction, mode, &k);
  if (rc != nullptr) *rc = init;
  // Nothing is fed after a failed init. The empty result looks like that of empty input, so
  // callers that expect a failure read rc.
  if (init != 0) return {};
  // Without given sizes the input goes in as one piece. A list of nothing but zeros must not be
  // passed, as the loop below would never advance.
  if (pieces.empty()) pieces.push_back(input.size() == 0 ? 1 : input.size());
  size_t at = 0;
  for (size_t p = 0; at < input.size(); ++p) {
    // The sizes repeat until the input is used up and the last piece is cut to what remains: {5,
    // 11} over 48 bytes gives 5, 11, 5, 11, 5, 11.
    size_t n = std::min(pieces[p % pieces.size()], input.size() - at);
    EXPECT_EQ(v3Decompress(&out, &e, input.data() + at, n), 0);
    at += n;
  }
  // The cipher learns only here that no more data follows, so a partial last block can be padded
  // and written no earlier. Reading the buffer length before this call could miss that block.
  EXPECT_EQ(v3DecompressEnd(&out, &e), 0);
  std::vector<uint8_t> result(v3BufferLength(&out));
  v3BufferTake(result.data(), result.size(), &out);
  v3BufferFree(&out);
  return result;
}

struct Fips197Case {
  const char* key;
  const char* ciphertext;
};

// FIPS-197 appendix C: plaintext 00112233445566778899aabbccddeeff under keys 000102...
const Fips197Case kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};

// The three keys have 16, 24 and 32 bytes, which covers the 128, 192 and 256 bit variants. ECB
// uses no initialisation vector, hence the null.
TEST(BlockCipherTest, Fips197VectorsBothDirections) {
  std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Fips197Case& c : kFips197) {
    std::vector<uint8_t> key = FromHex(c.key);
    EXPECT_EQ(ToHex(Cipher(kEncode, kCipherModeEcb, key, nullptr, plain)), c.ciphertext);
    EXPECT_EQ(ToHex(Cipher(kDecode, kCipherModeEcb, key, nullptr, FromHex(c.ciphertext))), ToHex(plain));
  }
}

// NIST SP 800-38A, F.2.1 (CBC-AES128) and F.3.7 (CFB8-AES128).
const char* const kSp800Key = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kSp800Iv = "000102030405060708090a0b0c0d0e0f";

TEST(BlockCipherTest, ChainedModeVectorAndPiecewiseDeciphering) {
  std::vector<uint8_t> key = FromHex(kSp800Key);
  std::vector<uint8_t> iv = FromHex(kSp800Iv);
  std::vector<uint8_t> plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const char* expected = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
  EXPECT_EQ(ToHex(Cipher(kEncode, kCipherModeCbc, key, &iv, plain)), expected);
  // The first block arrives as 1 and 15 bytes, so the cipher must hold an incomplete block between
  // calls and still chain correctly into the second one.
  EXPECT_EQ(ToHex(Cipher(kEncode, kCipherModeCbc, key, &iv, plain, {1, 15, 16})), expected);
  std::vector<uint8_t> cipher = FromHex(expected);
  // Pieces of 15 never line up with the 16-byte blocks: the second piece completes block one with
  // its first byte and leaves 14 bytes waiting.
  for (std::vector<size_t> pieces : {std::vector<size_t>{}, {1}, {15}, {16}, {1, 15, 16}}) {
    EXPECT_EQ(ToHex(Cipher(kDecode, kCipherModeCbc, key, &iv, cipher, pieces)), ToHex(plain));
  }
}

TEST(BlockCipherTest, FeedbackModeVectorAndRoundTrip) {
  std::vector<uint8_t> key = FromHex(kSp800Key);
  std::vector<uint8_t> iv = FromHex(kSp800Iv);
  // 18 bytes, no multiple of 16. CFB8 handles one byte at a time, so the output is also 18 bytes
  // and needs no padding.
  std::vector<uint8_t> plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d");
  const char* expected = "3b79424c9c0dd436bace9e0ed4586a4f32b9";
  EXPECT_EQ(ToHex(Cipher(kEncode, kCipherModeCfb, key, &iv, plain, {3})), expected);
  EXPECT_EQ(ToHex(Cipher(kDecode, kCipherModeCfb, key, &iv, FromHex(expected), {5})), ToHex(plain));
}

TEST(BlockCipherTest, PaddingOfPartialLastBlock) {
  std::vector<uint8_t> key = FromHex(kFips197[0].key);
  std::vector<uint8_t> thirtyTwo(32, 0x5a);
  // Input that already fills its blocks gets no padding block, so 32 bytes stay 32. The output
  // alone cannot tell whether padding was added; the true length has to be known from elsewhere.
  EXPECT_EQ(Cipher(kEncode, kCipherModeEcb, key, nullptr, thirtyTwo).size(), 32u);
  std::vector<uint8_t> seventeen(17, 0xa5);
  std::vector<uint8_t> cipher = Cipher(kEncode, kCipherModeEcb, key, nullptr, seventeen);
  ASSERT_EQ(cipher.size(), 32u);
  // Deciphering whole blocks gives the input, then 14 zero bytes and the byte 15.
  std::vector<uint8_t> plain = Cipher(kDecode, kCipherModeEcb, key, nullptr, cipher);
  ASSERT_EQ(plain.size(), 32u);
  std::vector<uint8_t> expected = seventeen;
  // 17 bytes of data and 14 zeros make 31, and the last byte counts the padding including itself:
  // 32 - 17 = 15. Deciphering leaves all of it in place.
  expected.resize(31, 0);
  expected.push_back(15);
  EXPECT_EQ(ToHex(plain), ToHex(expected));
}

TEST(BlockCipherTest, RoundTripsEveryKeySizeAndLength) {
  // 20 and 28 bytes are 160 and 224 bit keys, which FIPS-197 does not define, so for them the
  // round trip is the only check made here.
  for (uint32_t bytes : {16u, 20u, 24u, 28u, 32u}) {
    std::vector<uint8_t> key(bytes);
    for (uint32_t i = 0; i < bytes; ++i) key[i] = static_cast<uint8_t>(i * 37 + 1);
    std::vector<uint8_t> iv(16, 0x42);
    // The lengths are multiples of 16 because ECB and CBC would pad anything else, and the size
    // comparison below would then fail.
    for (size_t length : {16u, 48u, 160u}) {
      std::vector<uint8_t> data(length);
      for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i ^ 0x3c);
      for (uint32_t mode : {kCipherModeEcb, kCipherModeCbc, kCipherModeCfb}) {
        std::vector<uint8_t> c = Cipher(kEncode, mode, key, &iv, data, {7});
        ASSERT_EQ(c.size(), length);
        // A cipher that merely copied its input would pass the round trip; this check catches it.
        EXPECT_NE(ToHex(c), ToHex(data));
        EXPECT_EQ(ToHex(Cipher(kDecode, mode, key, &iv, c, {5, 11})), ToHex(data)) << bytes << " " << mode;
      }
    }
  }
}

TEST(BlockCipherTest, BadArgumentsFailAtInit) {
  // 64 bytes back even the largest length tried, 512 bits, so a read of that size would stay
  // inside the vector.
  std::vector<uint8_t> key(64, 1);
  std::vector<uint8_t> iv(16, 0);
  int rc = 0;
  for (uint32_t bits : {100u, 512u, 0u}) {
    v3CipherKey k{key.data(), iv.data(), bits};
    ByteBuffer out{};
    v3Encoder e{};
    EXPECT_EQ(v3DecompressInit(&out, &e, kBlockCipherMethod, kDecode, kCipherModeEcb, &k),
              kEncoderBadParameter);
    // A refused init must leave the encoder idle, not half set up.
    EXPECT_EQ(e.state, kEncoderIdle);
  }
  // The chained and feedback modes both need an initialisation vector, so a null one is refused
  // even when there is no data to process.
  Cipher(kDecode, kCipherModeCbc, std::vector<uint8_t>(16, 1), nullptr, {}, {}, &rc);
  EXPECT_EQ(rc, kEncoderBadParameter);
  Cipher(kEncode, kCipherModeCfb, std::vector<uint8_t>(16, 1), nullptr, {}, {}, &rc);
  EXPECT_EQ(rc, kEncoderBadParameter);
  Cipher(kEncode, 60, std::vector<uint8_t>(16, 1), &iv, {}, {}, &rc);
  EXPECT_EQ(rc, kEncoderBadParameter);
  ByteBuffer out{};
  v3Encoder e{};
  EXPECT_EQ(v3DecompressInit(&out, &e, kBlockCipherMethod, kEncode, kCipherModeEcb, nullptr),
            kEncoderBadParameter);
}

}  // namespace
