// The base64 method (RFC 4648 alphabet). Encoding writes no line breaks; decoding skips every byte
// outside the alphabet and '=' (line breaks and blanks included).

#include "base/encoder.h"
#include "base/memory.h"

namespace {

// Input is encoded in groups of this many bytes, each giving one 76-character run of text.
constexpr uint32_t kBase64Group = 57;
constexpr uint32_t kBase64GroupText = 76;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct EncodeState {
  uint32_t pending;
  uint8_t bytes[kBase64Group];
};

struct DecodeState {
  uint32_t count;
  uint32_t accumulator;
  uint32_t padding;  // '=' in the group being collected (a group may span data calls)
};

// Encodes n (at most 57) bytes into text; returns the characters written.
uint32_t EncodeRun(const uint8_t* in, uint32_t n, char* text) {
  uint32_t t = 0;
  for (uint32_t i = 0; i < n; i += 3) {
    uint32_t left = n - i;
    uint32_t v = static_cast<uint32_t>(in[i]) << 16;
    if (left > 1) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) v |= in[i + 2];
    text[t++] = kAlphabet[(v >> 18) & 63];
    text[t++] = kAlphabet[(v >> 12) & 63];
    text[t++] = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    text[t++] = left > 2 ? kAlphabet[v & 63] : '=';
  }
  return t;
}

int EncodeInit(v3Encoder* e, uint32_t, void*) {
  return v3EncoderStateAlloc(e, sizeof(EncodeState)) == 0 ? 0 : kEncoderNoMemory;
}

int EncodeData(ByteBuffer* out, v3Encoder* e, const void* input, uint64_t length) {
  EncodeState* st = static_cast<EncodeState*>(e->methodState);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  char text[kBase64GroupText];
  while (length > 0) {
    uint32_t room = kBase64Group - st->pending;
    uint32_t n = length < room ? static_cast<uint32_t>(length) : room;
    v3MemCopy(st->bytes + st->pending, in, n);
    st->pending += n;
    in += n;
    length -= n;
    if (st->pending == kBase64Group) {
      uint32_t t = EncodeRun(st->bytes, kBase64Group, text);
      if (v3BufferAppend(out, text, t) != 0) return kEncoderNoMemory;
      st->pending = 0;
    }
  }
  return 0;
}

int EncodeEnd(ByteBuffer* out, v3Encoder* e) {
  EncodeState* st = static_cast<EncodeState*>(e->methodState);
  char text[kBase64GroupText];
  uint32_t t = EncodeRun(st->bytes, st->pending, text);
  st->pending = 0;
  if (t > 0 && v3BufferAppend(out, text, t) != 0) return kEncoderNoMemory;
  return 0;
}

// Value of a base64 character, 64 for '=', -1 for anything to skip.
int CharValue(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

int DecodeInit(v3Encoder* e, uint32_t, void*) {
  return v3EncoderStateAlloc(e, sizeof(DecodeState)) == 0 ? 0 : -2;
}

int DecodeData(ByteBuffer* out, v3Encoder* e, const void* input, uint64_t length) {
  DecodeState* st = static_cast<DecodeState*>(e->methodState);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  for (uint64_t i = 0; i < length; ++i) {
    int v = CharValue(in[i]);
    if (v < 0) continue;
    if (v == 64) {
      ++st->padding;
      v = 0;
    }
    st->accumulator = (st->accumulator << 6) | static_cast<uint32_t>(v);
    if (++st->count == 4) {
      uint8_t bytes[3] = {static_cast<uint8_t>(st->accumulator >> 16),
                          static_cast<uint8_t>(st->accumulator >> 8), static_cast<uint8_t>(st->accumulator)};
      uint32_t n = st->padding < 3 ? 3 - st->padding : 0;
      if (n > 0 && v3BufferAppend(out, bytes, n) != 0) return kEncoderNoMemory;
      st->count = 0;
      st->accumulator = 0;
      st->padding = 0;
    }
  }
  return 0;
}

int DecodeEnd(ByteBuffer*, v3Encoder* e) {
  const DecodeState* st = static_cast<const DecodeState*>(e->methodState);
  return st->count != 0 ? kEncoderCodecError : 0;
}

}  // namespace

const v3EncoderMethod kBase64Method = {EncodeInit, EncodeData, EncodeEnd, DecodeInit, DecodeData, DecodeEnd};
