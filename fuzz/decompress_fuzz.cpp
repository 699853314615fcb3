// The stream decoders: bzip2 decompression and base64 decoding of arbitrary input fed in pieces (as
// downloads feed them), and the round trips encode-then-decode of both methods, which must give the
// input back.
//
// Input: byte 0 picks the case (0 bzip2 decode, 1 base64 decode, 2 base64 round trip, 3 bzip2 round
// trip with block size 1 + byte 1 % 9), byte 1 the piece size; the rest is the data.

#include <cstring>
#include <vector>

#include "base/byte_buffer.h"
#include "base/encoder.h"
#include "fuzz_support.h"

namespace {

// Decoding stops feeding once this much output has appended: a few bytes of bzip2 can stand for tens
// of megabytes, and the growing output buffer would dominate the run.
constexpr uint64_t kOutputCap = 8u << 20;

// Streams data through a decoder in pieces. Returns the final code (0 when every call succeeded).
int DecodeInPieces(const v3EncoderMethod& method, const uint8_t* data, size_t size, size_t piece,
                   std::vector<uint8_t>* output) {
  ByteBuffer out{};
  v3Encoder encoder{};
  int rc = v3DecompressInit(&out, &encoder, method, kDecode, 0, nullptr);
  if (rc != 0) FuzzFail("decoder init failed");
  size_t at = 0;
  while (rc == 0 && at < size && v3BufferLength(&out) < kOutputCap) {
    size_t n = size - at < piece ? size - at : piece;
    rc = v3Decompress(&out, &encoder, data + at, n);
    at += n;
  }
  bool complete = rc == 0 && at == size;
  int endRc = v3DecompressEnd(&out, &encoder);
  if (rc != 0 || endRc != 0) {
    // A failed data or end call leaves state 45; the next end cleans up.
    if (encoder.state != kEncoderEnded) FUZZ_CHECK(v3DecompressEnd(&out, &encoder) == 0);
  }
  FUZZ_CHECK(encoder.state == kEncoderEnded);
  if (output != nullptr && complete && endRc == 0) {
    const uint8_t* bytes = v3BufferBytes(&out);
    output->assign(bytes, bytes + v3BufferLength(&out));
  }
  v3BufferFree(&out);
  return complete ? endRc : (rc != 0 ? rc : -1);
}

void RoundTrip(const v3EncoderMethod& method, uint32_t parameter, const uint8_t* data, size_t size,
               size_t piece) {
  ByteBuffer encoded{};
  FUZZ_CHECK(v3EncodeBlock(&encoded, method, kEncode, parameter, data, size) == 0);
  std::vector<uint8_t> text(v3BufferBytes(&encoded), v3BufferBytes(&encoded) + v3BufferLength(&encoded));
  v3BufferFree(&encoded);
  std::vector<uint8_t> back;
  FUZZ_CHECK(DecodeInPieces(method, text.data(), text.size(), piece, &back) == 0);
  FUZZ_CHECK(back.size() == size);
  FUZZ_CHECK(size == 0 || std::memcmp(back.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[1] % 97 + (data[1] & 0x80 ? 4000 : 0);
  std::vector<uint8_t> body(data + 2, data + size);
  body.reserve(1);
  switch (data[0] % 4) {
    case 0:
      DecodeInPieces(kBzip2Method, body.data(), body.size(), piece, nullptr);
      break;
    case 1:
      DecodeInPieces(kBase64Method, body.data(), body.size(), piece, nullptr);
      break;
    case 2:
      RoundTrip(kBase64Method, 0, body.data(), body.size(), piece);
      break;
    default:
      RoundTrip(kBzip2Method, 1 + data[1] % 9, body.data(), body.size(), piece);
      break;
  }
  return 0;
}
