/*
 * Tests the verification of signed core bundles: a 512-byte header, the payload, then a 162-byte
 * signature. One good bundle is signed for the whole suite; tests copy it, change bytes at known
 * offsets, write the copy into a fresh directory and verify it against a key file. Most also
 * capture the log, because the return code is -1 for each refusal and only the message tells which
 * step refused. Other tests sign special bundles with a different key, time or purpose, and the
 * last one builds signature blocks by hand.
 */
#include "core/core_bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "core/core_fixture.h"
#include "core/hash.h"
#include "core/trusted_key.h"

namespace {

using coretest::LogCapture;
using qwktest::ReadBytes;
using qwktest::TempDir;
using qwktest::WriteBytes;

class BundleTest : public ::testing::Test {
 protected:
  // Signing happens once, and the tests share the result. They must change a copy, never *good_
  // itself, or later tests would start from a damaged bundle.
  static void SetUpTestSuite() {
    good_ = new std::vector<uint8_t>(coretest::SignedBundle(coretest::FakeExecutable(400), true));
  }
  static void TearDownTestSuite() {
    delete good_;
    good_ = nullptr;
  }

  // Writes bundle to a file and verifies it against the development key.
  int Verify(const std::vector<uint8_t>& bundle, const std::string& key = coretest::DevPublic()) {
    WriteBytes("bundle.qwk", bundle);
    std::vector<uint8_t> blob = ReadBytes(key);
    return VerifyCoreBundleWithKey("bundle.qwk", blob.data(), blob.size());
  }

  // Reads the big-endian length at offset 16, so b must hold at least 24 bytes. The signature
  // starts at 512 plus this value.
  uint64_t PayloadLength(const std::vector<uint8_t>& b) {
    uint64_t l = 0;
    v3Load64BE(&l, b.data() + 16);
    return l;
  }

  static std::vector<uint8_t>* good_;
  // Each test gets its own directory and works inside it, which is why the plain name "bundle.qwk"
  // is enough.
  TempDir dir_{TempDir::kEnter};
};

std::vector<uint8_t>* BundleTest::good_ = nullptr;

TEST_F(BundleTest, GoodBundleIsValidAndLogsItsDates) {
  LogCapture log;
  const std::vector<uint8_t>& good = *good_;
  ASSERT_EQ(good.size(), 512 + PayloadLength(good) + 162);
  EXPECT_EQ(Verify(good), 0);
  EXPECT_TRUE(log.Contains("Signature is VALID"));
  // Key created 2026-01-01 (a Thursday), signed 2026-06-01 (a Monday).
  EXPECT_TRUE(log.Contains("Created: Thursday January 1, 2026 00:00:00 UTC")) << log.Text();
  EXPECT_TRUE(log.Contains("Signed: Monday June 1, 2026 00:00:00 UTC")) << log.Text();
}

TEST_F(BundleTest, BuiltInKeyVerifiesDevelopmentBundlesOnlyInDevelopmentBuilds) {
  WriteBytes("bundle.qwk", *good_);
  // The bundle is signed with the development key, so the same file must pass or fail depending on
  // which key was built in.
  EXPECT_EQ(VerifyCoreBundle("bundle.qwk"), TrustedKeyIsDevelopment() ? 0 : -1);
  EXPECT_EQ(TrustedKeyBlobLength(), 176u);
  // The build says it trusts the development key exactly when the built-in blob is that key.
  std::vector<uint8_t> builtIn(TrustedKeyBlob(), TrustedKeyBlob() + TrustedKeyBlobLength());
  EXPECT_EQ(TrustedKeyIsDevelopment(), builtIn == ReadBytes(coretest::DevPublic()));
  EXPECT_EQ(std::string(kDevelopmentKeyLogLine).back(), '\n');
}

TEST_F(BundleTest, EveryFlippedPayloadOrSignatureByteIsRefused) {
  const std::vector<uint8_t>& good = *good_;
  size_t signature = 512 + PayloadLength(good);
  for (size_t i = 512; i < good.size(); ++i) {
    bool spare = i >= signature + 24 && i < signature + 32;  // the signature's unexamined field
    // One bit is flipped per byte and it moves with the offset: 0x01 at 512, 0x02 at 513, up to
    // 0x80 at 519, then 0x01 again.
    uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
    std::vector<uint8_t> bad = good;
    bad[i] ^= mask;
    ASSERT_EQ(Verify(bad), spare ? 0 : -1) << "offset " << i << " mask " << int(mask);
  }
}

TEST_F(BundleTest, PayloadChangeIsReportedAsNotValid) {
  LogCapture log;
  std::vector<uint8_t> bad = *good_;
  // The payload starts at 512, so this is its byte 88. The signature stays intact and still
  // decodes; it is the comparison of digests that fails, hence the message below.
  bad[600] ^= 0x20;
  EXPECT_EQ(Verify(bad), -1);
  EXPECT_TRUE(log.Contains("Signature is _NOT_ valid on given file.")) << log.Text();
}

TEST_F(BundleTest, UnexaminedHeaderBytesDoNotMatter) {
  // Every byte before the lengths, then a spread of the 480 bytes after them.
  std::vector<size_t> offsets = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 511};
  // Steps of 13 from 32 end at 500, so the last header byte, 511, is listed by hand above.
  for (size_t i = 32; i < 512; i += 13) offsets.push_back(i);
  for (size_t i : offsets) {
    std::vector<uint8_t> changed = *good_;
    changed[i] ^= 0xA5;
    ASSERT_EQ(Verify(changed), 0) << "offset " << i;
  }
}

struct HeaderDamage {
  const char* what;
  size_t offset;
  uint64_t value;  // stored big-endian at offset: 4 bytes for the magic, 8 for the lengths
  const char* message;
};

TEST_F(BundleTest, DamagedHeaderFieldsAreRefusedWithTheirMessage) {
  uint64_t length = PayloadLength(*good_);
  // A wrong payload length moves the place where the signature is looked for. One more leaves 161
  // of its 162 bytes to read, which is a read error. One less starts a byte early, so enough bytes
  // are there but they do not parse. The signature length behaves likewise: 163 runs past the end
  // of the file, 161 reads but is invalid.
  const HeaderDamage cases[] = {
      {"magic", 0, 0xDEAF0FAC, "Bad file format for downloaded core bundle."},
      {"magic reversed", 0, 0xAD0FAFDE, "Bad file format for downloaded core bundle."},
      {"payload length 4 GiB", 16, 1ULL << 32, "Bad file format for downloaded core bundle."},
      {"payload length one more", 16, length + 1, "Error reading signature from downloaded core file."},
      {"payload length one less", 16, length - 1, "Invalid signature in downloaded core file."},
      {"signature length huge", 24, 1ULL << 62, "Error reading signature from downloaded core file."},
      {"signature length one more", 24, 163, "Error reading signature from downloaded core file."},
      {"signature length short", 24, 161, "Invalid signature in downloaded core file."},
  };
  for (const HeaderDamage& d : cases) {
    LogCapture log;
    std::vector<uint8_t> bad = *good_;
    // The magic has only 4 bytes. Stored as 8 it would put its zero upper half at offset 0 and the
    // wanted value at 4.
    if (d.offset == 0) {
      v3Store32BE(bad.data(), static_cast<uint32_t>(d.value));
    } else {
      v3Store64BE(bad.data() + d.offset, d.value);
    }
    EXPECT_EQ(Verify(bad), -1) << d.what;
    EXPECT_TRUE(log.Contains(d.message)) << d.what << "\n" << log.Text();
  }
}

TEST_F(BundleTest, TruncatedAndMissingFilesAreRefused) {
  const std::vector<uint8_t>& good = *good_;
  // The cuts fall inside the header, right after it, one byte into the payload, right before the
  // signature, and one byte short of the end.
  for (size_t length :
       {size_t{0}, size_t{100}, size_t{511}, size_t{512}, size_t{513}, good.size() - 162, good.size() - 1}) {
    LogCapture log;
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
    EXPECT_EQ(Verify(cut), -1) << length;
    // From 512 bytes on the header is complete and a later step refuses the file, so this message
    // is expected only below that.
    if (length < 512) {
      EXPECT_TRUE(log.Contains("Could not read compressed core for verification.")) << length;
    }
  }
  LogCapture log;
  std::vector<uint8_t> blob = ReadBytes(coretest::DevPublic());
  EXPECT_EQ(VerifyCoreBundleWithKey("missing.qwk", blob.data(), blob.size()), -1);
  EXPECT_TRUE(log.Contains("Error opening compressed core file"));
}

TEST_F(BundleTest, WrongKeyIsRefusedAtDecoding) {
  LogCapture log;
  // This bundle is well formed and in its time window; only the signer differs. The refusal must
  // come from decoding the signature, before digests are compared.
  std::vector<uint8_t> other =
      coretest::SignedBundle(coretest::FakeExecutable(500), true, coretest::kSignedInWindow, kPurposeCore,
                             coretest::OtherPrivate(), coretest::OtherPassPhrase());
  EXPECT_EQ(Verify(other), -1);
  EXPECT_TRUE(log.Contains("Unable to decode signature from downloaded core file."));
  // It is genuine under its own key.
  EXPECT_EQ(Verify(other, coretest::OtherPublic()), 0);
}

TEST_F(BundleTest, SignatureOutsideTheValidityWindowIsRefused) {
  LogCapture log;
  // 2046-01-01 plus one day: after the development key's expiry.
  std::vector<uint8_t> late = coretest::SignedBundle(coretest::FakeExecutable(500), true, 1451692800 + 86400);
  EXPECT_EQ(Verify(late), -1);
  EXPECT_TRUE(log.Contains("Unable to decode signature from downloaded core file."));
  // Times count seconds from 2000-01-01: 820540800 / 86400 = 9497 days, which is 26 years with 7
  // leap days, so 2026-01-01. One second less falls just before the key was created.
  std::vector<uint8_t> early = coretest::SignedBundle(coretest::FakeExecutable(500), true, 820540800 - 1);
  EXPECT_EQ(Verify(early), -1);
}

TEST_F(BundleTest, PurposeOtherThanCoreIsRefused) {
  LogCapture log;
  // Key, time and digest are all good here, so the purpose byte alone causes the refusal. The
  // message is the same as for a changed payload.
  std::vector<uint8_t> b =
      coretest::SignedBundle(coretest::FakeExecutable(500), true, coretest::kSignedInWindow, kPurposeOther);
  EXPECT_EQ(Verify(b), -1);
  EXPECT_TRUE(log.Contains("Signature is _NOT_ valid on given file."));
}

TEST_F(BundleTest, EmptyPayloadCarriesTheDigestOfNothing) {
  std::vector<uint8_t> empty = coretest::SignedBundle({}, false);
  EXPECT_EQ(PayloadLength(empty), 0u);
  EXPECT_EQ(Verify(empty), 0);
}

TEST_F(BundleTest, TheTrustedKeyMustBeAPublicKey) {
  LogCapture log;
  WriteBytes("bundle.qwk", *good_);
  std::vector<uint8_t> priv = ReadBytes(coretest::DevPrivate());
  EXPECT_EQ(VerifyCoreBundleWithKey("bundle.qwk", priv.data(), priv.size()), -1);
  std::vector<uint8_t> pub = ReadBytes(coretest::DevPublic());
  // Only 100 of the 176 bytes of the key are offered, so loading fails before the bundle can
  // matter.
  EXPECT_EQ(VerifyCoreBundleWithKey("bundle.qwk", pub.data(), 100), -1);
  EXPECT_TRUE(log.Contains("Fatal: Could not load public key."));
}

// A block with the right digest, time, hash type and purpose, but another filler, signed with the
// private key itself: only the filler check stands between it and acceptance.
TEST_F(BundleTest, BlockWithAnyOtherFillerIsRefused) {
  v3Key key{};
  coretest::LoadPrivate(&key, coretest::DevPrivate(), coretest::DevPassPhrase());
  std::vector<uint8_t> bundle = *good_;
  uint64_t length = PayloadLength(bundle);
  uint8_t digest[kHashResultSize];
  // The digest covers the payload alone, without the header, just as the verification expects it.
  ASSERT_EQ(v3HashBuffer(digest, v3HashMD5SHA1, bundle.data() + 512, length), 0);
  for (uint8_t filler : {0x00, 0x01, 0xFE}) {
    std::vector<uint8_t> block(128, filler);
    block[0] = 0;
    // Filler 0x01 is paired with 0x02 in the second byte, the other two fillers with 0x01.
    block[1] = filler == 0x01 ? 0x02 : 0x01;
    // The tail of the 128-byte block is fixed: time at 86 to 93, hash type at 94, purpose at 95,
    // digest at 96 to 127. That is 8 + 1 + 1 + 32 = 42 bytes, and 128 - 42 = 86.
    v3Store64BE(block.data() + 86, static_cast<uint64_t>(coretest::kSignedInWindow));
    block[94] = kHashTypeMd5Sha1;
    block[95] = kPurposeCore;
    std::copy(digest, digest + 32, block.begin() + 96);
    BigInt m{}, s{};
    ASSERT_EQ(BigIntImport(&m, block.data(), 1024), 0);
    // Raising the block to the private exponent is the bare signing step; the public exponent
    // turns it back into exactly this block. The zero first byte keeps the number below the
    // modulus, without which it would not come back unchanged.
    ASSERT_EQ(BigIntModExp(&s, &m, &key.numbers[kKeyPrivateExponent], &key.numbers[kKeyModulus]), 0);
    // The signature number fills the last 128 bytes of the signature: 34 + 128 = 162. Each round
    // overwrites the same bytes, so one bundle serves for all fillers.
    ASSERT_EQ(BigIntExport(bundle.data() + 512 + length + 34, &s, 1024, 1024), 0);
    BigIntFree(&m);
    BigIntFree(&s);
    LogCapture log;
    EXPECT_EQ(Verify(bundle), -1) << int(filler);
    EXPECT_TRUE(log.Contains("Signature is _NOT_ valid on given file.")) << int(filler);
  }
  v3KeyFree(&key);
}

}  // namespace
