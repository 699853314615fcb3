// The two SHA-1 transforms: the portable one and, where the processor has them, the one through the
// SHA instructions. Both must give the published digests and agree with each other on any input fed
// in any pieces.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/hash_context.h"
#include "core/hash_sha1_transform.h"
#include "core/test_util.h"

namespace {

// SHA-1 of data through the method's buffering with the given transform, fed in pieces that end at
// the given offsets (ascending), then the rest.
std::string Sha1With(DigestTransform transform, const std::vector<uint8_t>& data,
                     const std::vector<size_t>& cuts = {}) {
  uint8_t block[kDigestBlockSize] = {};
  uint64_t count = 0;
  uint32_t words[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t at = 0;
  for (size_t cut : cuts) {
    DigestFeed(block, &count, words, transform, data.data() + at, cut - at);
    at = cut;
  }
  DigestFeed(block, &count, words, transform, data.data() + at, data.size() - at);
  DigestPad(block, &count, words, transform, true);
  uint8_t out[20];
  for (int i = 0; i < 5; ++i) v3Store32BE(out + 4 * i, words[i]);
  return ToHex(out, sizeof(out));
}

struct Published {
  std::string message;
  const char* sha1;
};

std::vector<Published> PublishedVectors() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

void ExpectPublished(DigestTransform transform) {
  for (const Published& v : PublishedVectors()) {
    SCOPED_TRACE(v.message.substr(0, 60));
    std::vector<uint8_t> m = Bytes(v.message);
    EXPECT_EQ(Sha1With(transform, m), v.sha1);
    // Uneven pieces: a short head, then pieces of 1000 bytes.
    std::vector<size_t> cuts;
    for (size_t cut = 7; cut < m.size(); cut += 1000) cuts.push_back(cut);
    EXPECT_EQ(Sha1With(transform, m, cuts), v.sha1);
  }
}

TEST(Sha1PathsTest, PortableTransformGivesPublishedDigests) { ExpectPublished(Sha1TransformPortable); }

TEST(Sha1PathsTest, InstructionTransformGivesPublishedDigests) {
  if (!Sha1InstructionsAvailable()) GTEST_SKIP() << "this processor has no SHA instructions";
  ExpectPublished(Sha1TransformInstructions);
}

TEST(Sha1PathsTest, PathsAgreeOnRandomInputsSplitAnywhere) {
  if (!Sha1InstructionsAvailable()) GTEST_SKIP() << "this processor has no SHA instructions";
  std::mt19937 random(20261218);
  std::vector<size_t> lengths = {1, 55, 56, 63, 64, 65, 127, 128, 129, 1000, 4096, 65537};
  for (int i = 0; i < 40; ++i) lengths.push_back(random() % 3000);
  for (size_t length : lengths) {
    std::vector<uint8_t> m(length);
    for (uint8_t& b : m) b = static_cast<uint8_t>(random());
    const std::string portable = Sha1With(Sha1TransformPortable, m);
    ASSERT_EQ(Sha1With(Sha1TransformInstructions, m), portable) << "length " << length;
    // One cut at every offset of short inputs, at 64 random offsets of long ones; and a random
    // series of cuts.
    for (size_t k = 0; k <= std::min<size_t>(length, 64); ++k) {
      size_t cut = length <= 64 ? k : random() % (length + 1);
      ASSERT_EQ(Sha1With(Sha1TransformInstructions, m, {cut}), portable) << "cut " << cut << " of " << length;
      ASSERT_EQ(Sha1With(Sha1TransformPortable, m, {cut}), portable) << "cut " << cut << " of " << length;
    }
    std::vector<size_t> cuts;
    for (size_t at = random() % 200; at < length; at += random() % 200) cuts.push_back(at);
    ASSERT_EQ(Sha1With(Sha1TransformInstructions, m, cuts), portable) << "length " << length;
  }
}

TEST(Sha1PathsTest, MethodTakesThePortableTransformWhenAsked) {
  const char* asked = std::getenv("QWK_PORTABLE_DIGESTS");
  bool portable = asked != nullptr && std::string(asked) != "" && std::string(asked) != "0";
  EXPECT_EQ(Sha1InstructionsChosen(), !portable && Sha1InstructionsAvailable());
}

}  // namespace
