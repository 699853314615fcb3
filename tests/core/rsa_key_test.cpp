#include "core/rsa_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/byte_order.h"
#include "base/encoder.h"
#include "core/block_cipher.h"
#include "core/core_fixture.h"
#include "core/hash.h"
#include "core/test_util.h"

namespace {

using qwktest::ReadBytes;

int LoadKey(const std::vector<uint8_t>& blob, const char* passPhrase, v3Key* key = nullptr) {
  v3Key local{};
  v3Key* k = key != nullptr ? key : &local;
  uint64_t consumed = 0;
  int rc = v3KeyLoad(k, &consumed, blob.data(), blob.size(), passPhrase);
  if (key == nullptr) v3KeyFree(&local);
  return rc;
}

TEST(KeyBlobTest, DevelopmentPublicKeyFields) {
  std::vector<uint8_t> blob = ReadBytes(coretest::DevPublic());
  ASSERT_EQ(blob.size(), 176u);
  v3Key key{};
  uint64_t consumed = 0;
  ASSERT_EQ(v3KeyLoad(&key, &consumed, blob.data(), blob.size(), nullptr), 0);
  EXPECT_EQ(consumed, 176u);
  EXPECT_EQ(key.type, kKeyTypePublic);
  EXPECT_EQ(key.bits, 1024u);
  EXPECT_EQ(key.created, 820540800);   // 2026-01-01
  EXPECT_EQ(key.expires, 1451692800);  // 2046-01-01
  EXPECT_EQ(std::string(key.name, strnlen(key.name, kKeyNameSize)), "QWK development");
  uint32_t bits = 0;
  BigIntBitLength(&bits, &key.numbers[kKeyModulus]);
  EXPECT_EQ(bits, 1024u);
  for (int i = 1; i < kKeyNumbers; ++i) EXPECT_EQ(BigIntIsZero(&key.numbers[i]), 1) << i;
  // A blob written back from the loaded key is the same blob.
  std::vector<uint8_t> again(176);
  ASSERT_EQ(v3KeyWritePublic(again.data(), again.size(), &key), 0);
  EXPECT_EQ(ToHex(again), ToHex(blob));
  v3KeyFree(&key);
  EXPECT_EQ(key.bits, 0u);
  EXPECT_EQ(key.numbers[kKeyModulus].limbs, nullptr);
}

struct BlobDamage {
  const char* what;
  size_t offset;  // byte to overwrite, or the length to cut the blob to
  uint8_t value;
  bool cut;
  int expected;
};

std::vector<uint8_t> Damaged(std::vector<uint8_t> blob, const BlobDamage& d) {
  if (d.cut) {
    blob.resize(d.offset);
  } else {
    blob[d.offset] = d.value;
  }
  return blob;
}

TEST(KeyBlobTest, DamagedPublicBlobsAreRefusedFieldByField) {
  const std::vector<uint8_t> good = ReadBytes(coretest::DevPublic());
  const BlobDamage cases[] = {
      {"type 6", 1, 6, false, -3},
      {"type 0x0105", 0, 1, false, -3},
      {"reserved not zero", 3, 1, false, -3},
      {"bits 256", 6, 0x01, false, -3},  // 0x0100 = 256
      {"bits 2048: blob too short", 6, 0x08, false, -3},
      {"cut to 175 bytes", 175, 0, true, -3},
      {"cut to the header", 48, 0, true, -3},
      {"cut inside the header", 20, 0, true, -3},
      {"private type without pass phrase", 1, 10, false, -1},
  };
  for (const BlobDamage& d : cases) {
    EXPECT_EQ(LoadKey(Damaged(good, d), nullptr), d.expected) << d.what;
  }
  // Fields that are not checked load, with the new values.
  std::vector<uint8_t> renamed = good;
  renamed[32] = 'X';
  v3Key key{};
  ASSERT_EQ(LoadKey(renamed, nullptr, &key), 0);
  EXPECT_EQ(key.name[0], 'X');
  v3KeyFree(&key);
  // Missing arguments.
  uint64_t consumed = 0;
  EXPECT_EQ(v3KeyLoad(nullptr, &consumed, good.data(), good.size(), nullptr), -1);
  EXPECT_EQ(v3KeyLoad(&key, nullptr, good.data(), good.size(), nullptr), -1);
  EXPECT_EQ(v3KeyLoad(&key, &consumed, nullptr, good.size(), nullptr), -1);
}

TEST(KeyBlobTest, KeySizesThatAreNotAMultipleOf16AreRefused) {
  const std::vector<uint8_t> publicBlob = ReadBytes(coretest::DevPublic());
  const std::vector<uint8_t> privateBlob = ReadBytes(coretest::DevPrivate());
  const std::string pass = coretest::DevPassPhrase();
  struct Case {
    const char* what;
    const std::vector<uint8_t>* blob;
    uint32_t bits;
    const char* passPhrase;
  };
  const Case cases[] = {
      {"public, 520 bits", &publicBlob, 520, nullptr},
      {"public, 1028 bits: not whole bytes", &publicBlob, 1028, nullptr},
      {"public, 1032 bits", &publicBlob, 1032, nullptr},
      {"private, 1032 bits", &privateBlob, 1032, pass.c_str()},
      {"private, 1048 bits", &privateBlob, 1048, pass.c_str()},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = *c.blob;
    v3Store32BE(blob.data() + kKeyOffsetBits, c.bits);
    // Exactly as long as a blob of that size is asked to be.
    const bool isPublic = c.passPhrase == nullptr;
    blob.resize(isPublic ? PublicKeyBlobSize(c.bits) : PrivateKeyBlobSize(c.bits));
    EXPECT_EQ(LoadKey(blob, c.passPhrase), -3) << c.what;
  }
}

TEST(KeyBlobTest, PrivateBlobOf1032BitsIsRefusedBeforeItsFieldsAreRead) {
  // The blob's length follows bits/16 while its fields follow bits/8: at 1032 bits the stored CRC
  // ends one byte beyond a blob of the asked length. Its first three bytes are made to match the
  // deciphered part, so that a comparison would go on to that byte.
  constexpr uint32_t kBits = 1032;
  const std::string pass = coretest::DevPassPhrase();
  std::vector<uint8_t> blob = ReadBytes(coretest::DevPrivate());
  v3Store32BE(blob.data() + kKeyOffsetBits, kBits);
  blob.resize(PrivateKeyBlobSize(kBits));
  const uint64_t partOffset = kKeyOffsetModulus + kBits / 8;
  const uint64_t partSize = PrivatePartSize(kBits);
  const uint64_t crcOffset = partOffset + partSize + kKeyIvSize;
  ASSERT_EQ(crcOffset + kKeyCrcSize, blob.size() + 1);
  uint8_t key[kPassPhraseKeyBytes] = {};
  std::memcpy(key, pass.data(), std::min<size_t>(pass.size(), sizeof key));
  v3CipherKey description{key, blob.data() + partOffset + partSize, 256};
  ByteBuffer part{};
  v3Encoder encoder{};
  ASSERT_EQ(v3DecompressInit(&part, &encoder, kBlockCipherMethod, kDecode, kCipherModeEcb, &description), 0);
  ASSERT_EQ(v3Decompress(&part, &encoder, blob.data() + partOffset, partSize), 0);
  ASSERT_EQ(v3DecompressEnd(&part, &encoder), 0);
  ASSERT_EQ(v3BufferLength(&part), partSize);
  uint8_t crc[kHashResultSize];
  ASSERT_EQ(v3HashBuffer(crc, v3HashCRC32, v3BufferBytes(&part), partSize), 0);
  v3BufferFree(&part);
  std::memcpy(blob.data() + crcOffset, crc, kKeyCrcSize - 1);
  // A heap block of exactly the blob's length, so that the address sanitizer sees any byte beyond.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[blob.size()]);
  std::memcpy(exact.get(), blob.data(), blob.size());
  v3Key loaded{};
  uint64_t consumed = 0;
  EXPECT_EQ(v3KeyLoad(&loaded, &consumed, exact.get(), blob.size(), pass.c_str()), -3);
  v3KeyFree(&loaded);
}

TEST(KeyBlobTest, PrivateBlobNeedsTheRightPassPhrase) {
  const std::vector<uint8_t> good = ReadBytes(coretest::DevPrivate());
  ASSERT_EQ(good.size(), PrivateKeyBlobSize(1024));
  const std::string pass = coretest::DevPassPhrase();
  v3Key key{};
  uint64_t consumed = 0;
  ASSERT_EQ(v3KeyLoad(&key, &consumed, good.data(), good.size(), pass.c_str()), 0);
  EXPECT_EQ(consumed, 644u);
  EXPECT_EQ(key.type, kKeyTypePrivate);
  for (int i = 0; i < kKeyNumbers; ++i) EXPECT_EQ(BigIntIsZero(&key.numbers[i]), 0) << i;
  // The private numbers belong to the modulus: p * q = n.
  BigInt product{};
  ASSERT_EQ(BigIntMul(&product, &key.numbers[kKeyPrimeP], &key.numbers[kKeyPrimeQ]), 0);
  EXPECT_EQ(BigIntCompare(&product, &key.numbers[kKeyModulus]), 0);
  BigIntFree(&product);
  v3KeyFree(&key);

  EXPECT_EQ(LoadKey(good, nullptr), -1);
  EXPECT_EQ(LoadKey(good, "wrong pass phrase"), -5);
  EXPECT_EQ(LoadKey(good, ""), -5);
  const BlobDamage cases[] = {
      {"enciphered part, first byte", 48 + 128, 0x5a, false, -5},
      {"enciphered part, last byte", 48 + 128 + 447, 0x5a, false, -5},
      {"stored CRC", 64 + 576, 0x00, false, -5},
      {"cut by one byte", 643, 0, true, -3},
      {"cut to a public key's length", 176, 0, true, -3},
  };
  for (const BlobDamage& d : cases) {
    std::vector<uint8_t> bad = Damaged(good, d);
    if (!d.cut && bad[d.offset] == good[d.offset]) bad[d.offset] ^= 0xFF;
    EXPECT_EQ(LoadKey(bad, pass.c_str()), d.expected) << d.what;
  }
}

TEST(KeyBlobTest, PrivateBlobRoundTripWithShortAndLongPassPhrases) {
  v3Key key{};
  coretest::LoadPrivate(&key, coretest::DevPrivate(), coretest::DevPassPhrase());
  std::vector<uint8_t> blob(PrivateKeyBlobSize(1024));
  // A short pass phrase is padded with zeros; only the first 32 bytes of a long one count.
  ASSERT_EQ(v3KeyWritePrivate(blob.data(), blob.size(), &key, "abc"), 0);
  EXPECT_EQ(LoadKey(blob, "abc"), 0);
  EXPECT_EQ(LoadKey(blob, "abd"), -5);
  std::string long1(40, 'k');
  std::string long2 = std::string(32, 'k') + "different tail";
  ASSERT_EQ(v3KeyWritePrivate(blob.data(), blob.size(), &key, long1.c_str()), 0);
  v3Key back{};
  ASSERT_EQ(LoadKey(blob, long2.c_str(), &back), 0);
  for (int i = 0; i < kKeyNumbers; ++i) EXPECT_EQ(BigIntCompare(&back.numbers[i], &key.numbers[i]), 0) << i;
  EXPECT_EQ(back.id, key.id);
  v3KeyFree(&back);
  v3KeyFree(&key);
}

// A signature over digest with the development key, as a blob.
std::vector<uint8_t> MakeSignature(const uint8_t* digest, int64_t signedAt,
                                   uint8_t hashType = kHashTypeMd5Sha1, uint8_t purpose = kPurposeCore) {
  v3Key key{};
  coretest::LoadPrivate(&key, coretest::DevPrivate(), coretest::DevPassPhrase());
  std::vector<uint8_t> blob(SignatureBlobSize(1024));
  EXPECT_EQ(v3SignatureMake(blob.data(), blob.size(), &key, digest, signedAt, hashType, purpose), 0);
  v3KeyFree(&key);
  return blob;
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> blob = ReadBytes(coretest::DevPublic());
    uint64_t consumed = 0;
    ASSERT_EQ(v3KeyLoad(&key_, &consumed, blob.data(), blob.size(), nullptr), 0);
    const char text[] = "the signed content";
    ASSERT_EQ(v3HashBuffer(digest_, v3HashMD5SHA1, text, sizeof(text) - 1), 0);
  }
  void TearDown() override { v3KeyFree(&key_); }

  // Loads and decodes a blob; the code of the first step that fails.
  int Decode(const std::vector<uint8_t>& blob, uint8_t* digest = nullptr, v3Time* at = nullptr,
             uint8_t* hashType = nullptr, uint8_t* purpose = nullptr) {
    v3Signature sig{};
    uint64_t consumed = 0;
    int rc = v3SignatureLoad(&sig, &consumed, blob.data(), blob.size());
    if (rc != 0) return 100 + rc;
    uint8_t d[32];
    v3Time t{};
    uint8_t h = 0;
    uint8_t p = 0;
    rc = v3SignatureDecode(digest ? digest : d, at ? at : &t, hashType ? hashType : &h,
                           purpose ? purpose : &p, &sig, &key_);
    v3SignatureFree(&sig);
    return rc;
  }

  v3Key key_{};
  uint8_t digest_[kHashResultSize];
};

TEST_F(SignatureTest, GoodSignatureDecodesToItsFields) {
  std::vector<uint8_t> blob = MakeSignature(digest_, coretest::kSignedInWindow);
  ASSERT_EQ(blob.size(), 162u);
  v3Signature sig{};
  uint64_t consumed = 0;
  ASSERT_EQ(v3SignatureLoad(&sig, &consumed, blob.data(), blob.size()), 0);
  EXPECT_EQ(consumed, 162u);
  EXPECT_EQ(sig.type, kSignatureType);
  EXPECT_EQ(sig.bits, 1024u);
  EXPECT_EQ(sig.keyId, key_.id);
  EXPECT_EQ(sig.keyCreated, key_.created);
  EXPECT_EQ(sig.hashType, 5);
  EXPECT_EQ(sig.purpose, 0xCC);
  // The whole decoded block: zero, 01, FF filler, then the 42-byte trailer.
  std::vector<uint8_t> block(128);
  ASSERT_EQ(v3SignatureBlock(block.data(), block.size(), &sig, &key_), 0);
  EXPECT_EQ(v3SignatureFillerValid(block.data(), block.size()), 1);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[85], 0xFF);
  EXPECT_EQ(ToHex(block.data() + 96, 32), ToHex(digest_, 32));
  v3SignatureFree(&sig);

  uint8_t decoded[32] = {};
  v3Time at{};
  uint8_t hashType = 0;
  uint8_t purpose = 0;
  ASSERT_EQ(Decode(blob, decoded, &at, &hashType, &purpose), 0);
  EXPECT_EQ(v3HashEqual(decoded, digest_), 1);
  EXPECT_EQ(v3TimeSeconds(at), coretest::kSignedInWindow);
  EXPECT_EQ(at.lo, 0u);
  EXPECT_EQ(hashType, 5);
  EXPECT_EQ(purpose, 0xCC);
  // Purpose 0x33 decodes too (the bundle check refuses it).
  EXPECT_EQ(Decode(MakeSignature(digest_, coretest::kSignedInWindow, 5, kPurposeOther), nullptr, nullptr,
                   nullptr, &purpose),
            0);
  EXPECT_EQ(purpose, 0x33);
}

TEST_F(SignatureTest, DamagedSignatureBlobsAreRefusedFieldByField) {
  const std::vector<uint8_t> good = MakeSignature(digest_, coretest::kSignedInWindow);
  const BlobDamage loadCases[] = {
      {"type 81", 1, 81, false, 100 - 3},
      {"reserved", 2, 1, false, 100 - 3},
      {"bits 256", 6, 0x01, false, 100 - 3},
      {"bits 2048: blob too short", 6, 0x08, false, 100 - 1},
      {"hash type 7", 32, 7, false, 100 - 3},
      {"hash type 1", 32, 1, false, 100 - 3},
      {"purpose 0x34", 33, 0x34, false, 100 - 3},
      {"purpose 0", 33, 0, false, 100 - 3},
      {"cut by one byte", 161, 0, true, 100 - 1},
      {"cut inside the fields", 33, 0, true, 100 - 1},
      // Loaded, but refused when decoded.
      {"key identifier", 16, 0x00, false, -3},
      {"key identifier, last byte", 23, 0x00, false, -3},
      {"key creation time", 15, 0x01, false, -3},
      {"clear hash type 0 with a public key", 32, 0, false, -1},
      {"first value byte", 34, 0x00, false, -3},
      {"last value byte", 161, 0x00, false, -3},
  };
  for (const BlobDamage& d : loadCases) {
    std::vector<uint8_t> bad = Damaged(good, d);
    if (!d.cut && bad[d.offset] == good[d.offset]) bad[d.offset] ^= 0x01;
    int rc = Decode(bad);
    if (d.offset >= 34 && !d.cut) {
      // A changed value decodes to an unrelated block: refused in some field, never accepted.
      EXPECT_NE(rc, 0) << d.what;
    } else {
      EXPECT_EQ(rc, d.expected) << d.what;
    }
  }
  // The unexamined field may hold anything.
  std::vector<uint8_t> spare = good;
  spare[24] = 0x77;
  EXPECT_EQ(Decode(spare), 0);
}

TEST_F(SignatureTest, SizeInBitsMustMatchTheKey) {
  // A signature claiming 1040 bits, padded out so that it loads.
  std::vector<uint8_t> blob = MakeSignature(digest_, coretest::kSignedInWindow);
  v3Store32BE(blob.data() + 4, 1040);
  blob.insert(blob.begin() + 34, 2, 0);
  EXPECT_EQ(Decode(blob), -3);
}

TEST_F(SignatureTest, SigningTimeMustLieInTheKeysWindow) {
  EXPECT_EQ(Decode(MakeSignature(digest_, key_.created)), 0);
  EXPECT_EQ(Decode(MakeSignature(digest_, key_.expires)), 0);
  EXPECT_EQ(Decode(MakeSignature(digest_, key_.created - 1)), -3);
  EXPECT_EQ(Decode(MakeSignature(digest_, key_.expires + 1)), -3);
  EXPECT_EQ(Decode(MakeSignature(digest_, -5)), -3);
}

TEST_F(SignatureTest, DecodedHashTypeOutsideTheSetIsRefused) {
  // Signed block with hash type 7; the clear copy set back to 5 so that the blob loads.
  std::vector<uint8_t> blob = MakeSignature(digest_, coretest::kSignedInWindow, 7, kPurposeCore);
  blob[32] = 5;
  EXPECT_EQ(Decode(blob), -3);
  blob = MakeSignature(digest_, coretest::kSignedInWindow, 5, 0x34);
  blob[33] = kPurposeCore;
  EXPECT_EQ(Decode(blob), -3);
}

TEST_F(SignatureTest, ValuesAtOrAboveTheModulusAndWideBlocks) {
  std::vector<uint8_t> blob = MakeSignature(digest_, coretest::kSignedInWindow);
  std::vector<uint8_t> n(128);
  ASSERT_EQ(BigIntExport(n.data(), &key_.numbers[kKeyModulus], 1024, 1024), 0);
  // s = n decodes to 0: no crash, refused.
  std::copy(n.begin(), n.end(), blob.begin() + 34);
  EXPECT_EQ(Decode(blob), -3);
  // s = all ones (above n).
  std::fill(blob.begin() + 34, blob.end(), 0xFF);
  EXPECT_NE(Decode(blob), 0);
  // s = n - 1 gives m = n - 1 (odd exponent): its first byte is not zero, refused with -2.
  std::copy(n.begin(), n.end(), blob.begin() + 34);
  blob[161] -= 1;
  EXPECT_EQ(Decode(blob), -2);
}

TEST_F(SignatureTest, GenuineValuePlusTheModulusIsRefused) {
  // s + n is congruent to s, so it would decode to the genuine block; it must not be a second
  // encoding of the signature. Signing times are tried until s + n still fits the value field.
  std::vector<uint8_t> blob;
  BigInt sum{};
  for (int64_t at = coretest::kSignedInWindow; blob.empty() && at < coretest::kSignedInWindow + 64; ++at) {
    std::vector<uint8_t> genuine = MakeSignature(digest_, at);
    ASSERT_EQ(Decode(genuine), 0);
    BigInt s{};
    ASSERT_EQ(BigIntImport(&s, genuine.data() + kSignatureOffsetValue, 1024), 0);
    ASSERT_EQ(BigIntAdd(&sum, &s, &key_.numbers[kKeyModulus]), 0);
    BigIntFree(&s);
    if (BigIntExport(genuine.data() + kSignatureOffsetValue, &sum, 1024, 1024) == 0) blob = genuine;
  }
  BigIntFree(&sum);
  ASSERT_FALSE(blob.empty()) << "no signing time gave a sum that fits 1024 bits";
  EXPECT_EQ(Decode(blob), -3);
}

TEST(SignatureFillerTest, OnlyTheSignersFillerPasses) {
  std::vector<uint8_t> block(128, 0xFF);
  block[0] = 0;
  block[1] = 1;
  EXPECT_EQ(v3SignatureFillerValid(block.data(), block.size()), 1);
  for (size_t i : {0u, 1u, 2u, 50u, 85u}) {
    std::vector<uint8_t> bad = block;
    bad[i] ^= 0x10;
    EXPECT_EQ(v3SignatureFillerValid(bad.data(), bad.size()), 0) << i;
  }
  // The trailer is not part of the filler.
  block[86] = 0;
  EXPECT_EQ(v3SignatureFillerValid(block.data(), block.size()), 1);
  EXPECT_EQ(v3SignatureFillerValid(nullptr, 128), 0);
  EXPECT_EQ(v3SignatureFillerValid(block.data(), 44), 0);
}

}  // namespace
