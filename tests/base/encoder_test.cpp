/*
 * Tests the streaming encoder, which feeds input in pieces through a method's init, data and end
 * steps and collects the output in a ByteBuffer. The v3Decompress functions serve both directions,
 * so v3DecompressInit also starts an encode. Transform makes one complete run, and the Base64 and
 * bzip2 tests mostly go through it. Tests of the encoder's states call the steps directly, some
 * with small made-up methods that fail on purpose. Whoever runs the steps ends the encoder and
 * then frees the buffer.
 */
#include "base/encoder.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Held(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(v3BufferBytes(&b)), v3BufferLength(&b));
}

// Runs a whole encode or decode in pieces of the given sizes (the last piece size repeats).
int Transform(const v3EncoderMethod& m, uint32_t direction, uint32_t parameter, const std::string& in,
              std::vector<size_t> pieces, std::string* out) {
  ByteBuffer buffer{};
  v3Encoder e{};
  int rc = v3DecompressInit(&buffer, &e, m, direction, parameter, nullptr);
  // Nothing is freed on this path: a failed init has already released the buffer and the method's
  // state, which AFailingInitLeavesBufferFreedAndEncoderIdle checks.
  if (rc != 0) return rc;
  size_t at = 0, p = 0;
  // Empty input makes no data call at all and goes straight to the end step.
  while (at < in.size() && rc == 0) {
    // With {1, 7, 4096} the calls get 1, 7, 4096, 4096 and so on; an empty list sends everything
    // in one call.
    size_t n = pieces.empty() ? in.size() : pieces[p < pieces.size() ? p++ : pieces.size() - 1];
    if (n > in.size() - at) n = in.size() - at;
    rc = v3Decompress(&buffer, &e, in.data() + at, n);
    at += n;
  }
  // The end step may still write output, such as the last padded Base64 group, so the buffer is
  // read after it.
  if (rc == 0) rc = v3DecompressEnd(&buffer, &e);
  if (rc == 0) *out = Held(buffer);
  // After an error the encoder still holds the method's state, and this end call releases it. Its
  // result is ignored so that the caller gets the first error.
  if (rc != 0) v3DecompressEnd(&buffer, &e);
  v3BufferFree(&buffer);
  return rc;
}

std::string Base64(const std::string& in) {
  std::string out;
  // EXPECT rather than ASSERT, since ASSERT can be used only in functions that return void.
  EXPECT_EQ(Transform(kBase64Method, kEncode, 0, in, {}, &out), 0);
  return out;
}

struct Vector {
  const char* plain;
  const char* text;
};

TEST(Base64, KnownVectors) {
  // The lengths from 0 to 6 cover each padding case: one byte over a group of three gives "==",
  // two give "=", none gives no padding.
  const Vector vectors[] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"},
                            {"user:secret", "dXNlcjpzZWNyZXQ="}};
  for (const Vector& v : vectors) {
    EXPECT_EQ(Base64(v.plain), v.text) << v.plain;
    std::string back;
    ASSERT_EQ(Transform(kBase64Method, kDecode, 0, v.text, {}, &back), 0) << v.text;
    EXPECT_EQ(back, v.plain);
  }
}

TEST(Base64, GroupsOf57BytesAndNoLineBreaks) {
  // 57 bytes are 19 groups of three, hence 19 * 4 = 76 characters. The 58th byte starts a new
  // group that is padded to four.
  std::string text57 = Base64(std::string(57, 'a'));
  EXPECT_EQ(text57.size(), 76u);
  std::string text58 = Base64(std::string(58, 'a'));
  EXPECT_EQ(text58.size(), 80u);
  EXPECT_EQ(text58.substr(76), "YQ==");
  std::string big = Base64(std::string(1000, '\xff'));
  EXPECT_EQ(big.find('\n'), std::string::npos);
  // 1000 bytes make 333 full groups and one byte over: 334 * 4 = 1336.
  EXPECT_EQ(big.size(), 1336u);
}

TEST(Base64, PiecesGiveTheSameTextAsOneCall) {
  std::string in;
  // i * 7 reaches 763, so the cast wraps and the input covers high byte values as well as low
  // ones.
  for (int i = 0; i < 110; ++i) in.push_back(static_cast<char>(i * 7));
  std::string pieced;
  // 10 is no multiple of three, so the encoder has to carry one byte over into the next call.
  ASSERT_EQ(Transform(kBase64Method, kEncode, 0, in, {10, 100}, &pieced), 0);
  EXPECT_EQ(pieced, Base64(in));
  // The steps lie around the 3-byte group and the 57-byte group, where a mistake in carrying bytes
  // over would show.
  for (size_t step : {1, 2, 3, 56, 57, 58}) {
    std::string t;
    ASSERT_EQ(Transform(kBase64Method, kEncode, 0, in, {step}, &t), 0);
    EXPECT_EQ(t, pieced) << step;
  }
}

TEST(Base64, DecodingSkipsLineBreaksAndForeignBytes) {
  std::string out;
  ASSERT_EQ(Transform(kBase64Method, kDecode, 0, "Zm9v\r\nYmFy", {}, &out), 0);
  EXPECT_EQ(out, "foobar");
  // The space ends the hex escape, which would otherwise swallow the '9'; it is itself one of the
  // bytes to be skipped.
  ASSERT_EQ(Transform(kBase64Method, kDecode, 0, "Zm\x80 9v\xff", {}, &out), 0);
  EXPECT_EQ(out, "foo");
}

TEST(Base64, AnIncompleteGroupFailsOnlyAtTheEnd) {
  ByteBuffer buffer{};
  v3Encoder e{};
  ASSERT_EQ(v3DecompressInit(&buffer, &e, kBase64Method, kDecode, 0, nullptr), 0);
  // Three of four characters are accepted for now because the next call might bring the fourth.
  // Only the end step knows that none will come.
  EXPECT_EQ(v3Decompress(&buffer, &e, "Zm9", 3), 0);
  EXPECT_EQ(v3DecompressEnd(&buffer, &e), -4);
  EXPECT_EQ(e.state, kEncoderFailed);
  // The first end call reported the failure and kept the state; the second one cleans up, returns
  // 0 and leaves the encoder ended.
  EXPECT_EQ(v3DecompressEnd(&buffer, &e), 0);
  EXPECT_EQ(e.state, kEncoderEnded);
  EXPECT_EQ(e.methodState, nullptr);
  v3BufferFree(&buffer);
}

TEST(Encoder, RefusesMissingArgumentsAndBadDirections) {
  ByteBuffer buffer{};
  v3Encoder e{};
  EXPECT_EQ(v3DecompressInit(nullptr, &e, kBase64Method, kEncode, 0, nullptr), -1);
  EXPECT_EQ(v3DecompressInit(&buffer, nullptr, kBase64Method, kEncode, 0, nullptr), -1);
  EXPECT_EQ(v3DecompressInit(&buffer, &e, kBase64Method, 180, 0, nullptr), -1);
  v3EncoderMethod broken = kBase64Method;
  // All steps of a method must be present, even a decode step when encoding is asked for.
  broken.decodeEnd = nullptr;
  EXPECT_EQ(v3DecompressInit(&buffer, &e, broken, kEncode, 0, nullptr), -1);
  EXPECT_EQ(v3Decompress(nullptr, &e, "a", 1), -1);
  EXPECT_EQ(v3DecompressEnd(&buffer, nullptr), -1);
}

int gDataCalls = 0;
// Allocates a little state so that the encoder has something to release when it ends.
int CountingInit(v3Encoder* e, uint32_t, void*) { return v3EncoderStateAlloc(e, 8); }
int FailingData(ByteBuffer*, v3Encoder*, const void*, uint64_t) {
  ++gDataCalls;
  return -4;
}
int OkEnd(ByteBuffer*, v3Encoder*) { return 0; }
int FailingInit(v3Encoder*, uint32_t, void*) { return -5; }

TEST(Encoder, NeverInitialisedOrFailedEncodersDoNotReachTheMethod) {
  const v3EncoderMethod failing = {CountingInit, FailingData, OkEnd, CountingInit, FailingData, OkEnd};
  ByteBuffer buffer{};
  v3Encoder e{};
  gDataCalls = 0;
  // A zeroed encoder was never initialised, so the call is refused with -2 before any method
  // function runs.
  EXPECT_EQ(v3Decompress(&buffer, &e, "a", 1), -2);
  EXPECT_EQ(gDataCalls, 0);
  ASSERT_EQ(v3DecompressInit(&buffer, &e, failing, kDecode, 0, nullptr), 0);
  EXPECT_EQ(v3Decompress(&buffer, &e, "a", 1), -4);
  EXPECT_EQ(gDataCalls, 1);
  // The method's own -4 is passed on once. After that the encoder counts as failed and answers -2
  // itself, so the call count stays at 1.
  EXPECT_EQ(v3Decompress(&buffer, &e, "a", 1), -2);
  EXPECT_EQ(gDataCalls, 1);
  EXPECT_EQ(v3DecompressEnd(&buffer, &e), 0);
  v3BufferFree(&buffer);
  // Reusable after the clean-up.
  std::string out;
  ASSERT_EQ(v3DecompressInit(&buffer, &e, kBase64Method, kEncode, 0, nullptr), 0);
  ASSERT_EQ(v3Decompress(&buffer, &e, "foo", 3), 0);
  ASSERT_EQ(v3DecompressEnd(&buffer, &e), 0);
  EXPECT_EQ(Held(buffer), "Zm9v");
  v3BufferFree(&buffer);
}

TEST(Encoder, AFailingInitLeavesBufferFreedAndEncoderIdle) {
  const v3EncoderMethod m = {FailingInit, FailingData, OkEnd, FailingInit, FailingData, OkEnd};
  ByteBuffer buffer{};
  v3Encoder e{};
  EXPECT_EQ(v3DecompressInit(&buffer, &e, m, kEncode, 0, nullptr), -5);
  // A discipline of 0 marks the buffer as unused, so the caller has nothing to free.
  EXPECT_EQ(buffer.discipline, 0u);
  EXPECT_EQ(e.methodState, nullptr);
  EXPECT_EQ(e.state, kEncoderIdle);
}

TEST(Encoder, SecondInitWhileHoldingStateIsRefused) {
  ByteBuffer buffer{}, other{};
  v3Encoder e{};
  ASSERT_EQ(v3DecompressInit(&buffer, &e, kBase64Method, kEncode, 0, nullptr), 0);
  // Starting again would lose the state the encoder still holds. The refusal leaves the first run
  // intact, so its end still succeeds.
  EXPECT_EQ(v3DecompressInit(&other, &e, kBase64Method, kEncode, 0, nullptr), -2);
  EXPECT_EQ(v3DecompressEnd(&buffer, &e), 0);
  EXPECT_EQ(v3DecompressEnd(&buffer, &e), -2);  // already ended
  v3BufferFree(&buffer);
}

std::string RandomText(size_t n, unsigned seed) {
  // A fixed seed makes the same text on each run. The few repeated words compress well, which the
  // size check in the round trip relies on.
  std::mt19937 rng(seed);
  std::string s;
  const char* words[] = {"lennard ", "jones ", "particle ", "energy ", "\n", "0.125 "};
  while (s.size() < n) s += words[rng() % 6];
  s.resize(n);
  return s;
}

TEST(Bzip2, RoundTripsAtEveryBlockSizeAndInPieces) {
  std::string plain = RandomText(300000, 7);
  // Levels 1, 5 and 9. At level 1 a block holds about 100,000 bytes, so the 300,000 bytes need
  // several blocks, while at 5 and 9 they fit in one.
  for (uint32_t level = 1; level <= 9; level += 4) {
    std::string packed;
    ASSERT_EQ(Transform(kBzip2Method, kEncode, level, plain, {}, &packed), 0);
    EXPECT_LT(packed.size(), plain.size() / 2);
    EXPECT_EQ(packed.substr(0, 3), "BZh");
    // The fourth header byte is the level as a digit, which is why decoding gets 0 as its
    // parameter: the stream names its own block size.
    EXPECT_EQ(packed[3], static_cast<char>('0' + level));
    std::string back;
    // The first pieces of 1 and 7 bytes split the four-byte header between two calls.
    ASSERT_EQ(Transform(kBzip2Method, kDecode, 0, packed, {1, 7, 4096}, &back), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST(Bzip2, DecodesWhatTheLibraryItselfCompressed) {
  std::string plain = RandomText(50000, 3);
  std::vector<char> packed(plain.size() + 1000);
  // Goes in as the room available and comes out as the compressed length, so only that many bytes
  // are decoded below.
  unsigned int packedSize = static_cast<unsigned int>(packed.size());
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, plain.data(),
                                     static_cast<unsigned int>(plain.size()), 9, 0, 0),
            BZ_OK);
  std::string back;
  ASSERT_EQ(Transform(kBzip2Method, kDecode, 0, std::string(packed.data(), packedSize), {}, &back), 0);
  EXPECT_EQ(back, plain);
}

TEST(Bzip2, KnownStreamOfHello) {
  // "hello\n" compressed by the bzip2 tool.
  const unsigned char stream[] = {0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xc1,
                                  0xc0, 0x80, 0xe2, 0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x10, 0x02,
                                  0x44, 0xa0, 0x00, 0x30, 0xcd, 0x00, 0xc3, 0x46, 0x29, 0x97, 0x17,
                                  0x72, 0x45, 0x38, 0x50, 0x90, 0xc1, 0xc0, 0x80, 0xe2};
  std::string back;
  ASSERT_EQ(Transform(kBzip2Method, kDecode, 0,
                      std::string(reinterpret_cast<const char*>(stream), sizeof stream), {}, &back),
            0);
  EXPECT_EQ(back, "hello\n");
}

TEST(Bzip2, BytesAfterTheStreamInTheSameCallAreIgnored) {
  std::string plain = RandomText(10000, 5);
  std::string packed;
  ASSERT_EQ(Transform(kBzip2Method, kEncode, 9, plain, {}, &packed), 0);
  std::string back;
  ASSERT_EQ(Transform(kBzip2Method, kDecode, 0, packed + "trailing garbage", {}, &back), 0);
  EXPECT_EQ(back, plain);
  // A further call after the end of the stream is a codec error.
  ByteBuffer buffer{};
  v3Encoder e{};
  ASSERT_EQ(v3DecompressInit(&buffer, &e, kBzip2Method, kDecode, 0, nullptr), 0);
  ASSERT_EQ(v3Decompress(&buffer, &e, packed.data(), packed.size()), 0);
  EXPECT_EQ(v3Decompress(&buffer, &e, "x", 1), -4);
  // The codec error does not prevent the clean-up: the end call returns 0 and releases the
  // decoder.
  EXPECT_EQ(v3DecompressEnd(&buffer, &e), 0);
  v3BufferFree(&buffer);
}

TEST(Bzip2, BadBlockSizesFailAtInit) {
  // The nearest values outside the valid levels 1 to 9.
  for (uint32_t level : {0u, 10u}) {
    ByteBuffer buffer{};
    v3Encoder e{};
    EXPECT_EQ(v3DecompressInit(&buffer, &e, kBzip2Method, kEncode, level, nullptr), -5) << level;
    EXPECT_EQ(e.methodState, nullptr);
  }
}

TEST(Bzip2, AStreamCutShortFailsAtTheEnd) {
  std::string packed;
  ASSERT_EQ(Transform(kBzip2Method, kEncode, 9, RandomText(5000, 2), {}, &packed), 0);
  std::string back;
  EXPECT_EQ(Transform(kBzip2Method, kDecode, 0, packed.substr(0, packed.size() - 10), {}, &back), -4);
  // Empty input reaches no data call in Transform, so this -4 comes from the end step, which has
  // seen no end of stream.
  EXPECT_EQ(Transform(kBzip2Method, kDecode, 0, "", {}, &back), -4);
}

TEST(Bzip2, CorruptInputIsACodecError) {
  std::string packed;
  ASSERT_EQ(Transform(kBzip2Method, kEncode, 9, RandomText(5000, 1), {}, &packed), 0);
  // Byte 20 lies beyond the four-byte header, so the stream is still recognised as bzip2 and the
  // damage is found further in.
  packed[20] = static_cast<char>(packed[20] ^ 0x55);
  std::string back;
  EXPECT_EQ(Transform(kBzip2Method, kDecode, 0, packed, {}, &back), -4);
  EXPECT_EQ(Transform(kBzip2Method, kDecode, 0, "not bzip2 at all", {}, &back), -4);
}

}  // namespace
