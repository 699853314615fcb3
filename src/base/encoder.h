#pragma once

// A stream transformer bound to a method of six callbacks (init, data and end for each of the two
// directions). Input fed in pieces becomes output appended to a ByteBuffer. The three operations keep
// their historical names whatever the direction: v3DecompressInit, v3Decompress, v3DecompressEnd.
//
// Life cycle: idle (zero-filled) -> v3DecompressInit -> 42 -> v3Decompress (any number of times) -> 43
// -> v3DecompressEnd -> 44. A failing data or end callback leaves 45, from which only v3DecompressEnd
// (clean-up) leads on, to 44. After 44 the encoder can be initialised again. v3DecompressInit
// initialises the output buffer itself; the caller takes the output after v3DecompressEnd and then
// frees the buffer (also after a failure: output produced so far stays there and is to be discarded).
//
// Each encoder serialises its own operations with its lock; different encoders are independent.

#include <cstdint>

#include "base/byte_buffer.h"
#include "base/mutex.h"

// Encoder states (characters, as in every stream object of the library).
inline constexpr uint32_t kEncoderIdle = 0;
inline constexpr uint32_t kEncoderReady = 42;   // '*' initialised
inline constexpr uint32_t kEncoderFed = 43;     // '+' at least one successful data call
inline constexpr uint32_t kEncoderEnded = 44;   // ',' finished
inline constexpr uint32_t kEncoderFailed = 45;  // '-' a data or end callback failed

// Directions.
inline constexpr uint32_t kEncode = 179;  // compress, encode, encipher
inline constexpr uint32_t kDecode = 199;  // decompress, decode, decipher

// Codes of the methods' callbacks.
inline constexpr int kEncoderBadParameter = -5;
inline constexpr int kEncoderCodecError = -4;  // codec error, incomplete base64 group, cipher set-up
inline constexpr int kEncoderNoMemory = -3;    // out of memory, or the output cannot be appended

struct v3Encoder;

// init: allocates the method state into encoder->methodState; parameter and userData are the ones
// given to v3DecompressInit (userData is the block cipher's key description).
using v3EncoderInit = int (*)(v3Encoder* encoder, uint32_t parameter, void* userData);
// data: consumes length input bytes, appends all output to out.
using v3EncoderData = int (*)(ByteBuffer* out, v3Encoder* encoder, const void* input, uint64_t length);
// end: flushes pending output into out and releases what the method state holds (not the state
// block itself, which v3DecompressEnd releases).
using v3EncoderEnd = int (*)(ByteBuffer* out, v3Encoder* encoder);

// The six callbacks of one method.
struct v3EncoderMethod {
  v3EncoderInit encodeInit;
  v3EncoderData encodeData;
  v3EncoderEnd encodeEnd;
  v3EncoderInit decodeInit;
  v3EncoderData decodeData;
  v3EncoderEnd decodeEnd;
};

// Owned by its user, zero-filled before first use.
struct v3Encoder {
  uint32_t state;
  uint32_t parameter;        // handed to the method's init; its meaning is the method's
  uint32_t direction;        // kEncode or kDecode
  void* methodState;         // allocated by the method's init with v3EncoderStateAlloc
  uint64_t methodStateSize;  // its size, so that it is wiped before release
  v3EncoderMethod method;    // recorded by v3DecompressInit
  v3Mutex lock;              // created on first use; destroyed when the encoder ends or its init fails
};

// -1 a missing buffer, encoder or callback, or a direction other than 179 and 199; -2 the encoder
// already holds a method state; -3 the output buffer cannot be initialised (capacity 4096, FIFO,
// growth 4096; it must be zero-filled or freed); otherwise the method init's code (a failing init
// leaves the output buffer freed and the encoder idle).
int v3DecompressInit(ByteBuffer* out, v3Encoder* encoder, v3EncoderInit encodeInit, v3EncoderData encodeData,
                     v3EncoderEnd encodeEnd, v3EncoderInit decodeInit, v3EncoderData decodeData,
                     v3EncoderEnd decodeEnd, uint32_t direction, uint32_t parameter, void* userData);
int v3DecompressInit(ByteBuffer* out, v3Encoder* encoder, const v3EncoderMethod& method, uint32_t direction,
                     uint32_t parameter, void* userData);

// -1 missing argument (input may be null only with length 0); -2 the state is not 42 or 43 or there
// is no method state (the method is not called); otherwise the data callback's code (non-zero: 45).
int v3Decompress(ByteBuffer* out, v3Encoder* encoder, const void* input, uint64_t length);

// -1 missing argument; -2 wrong state (the encoder becomes 45). After a failure (45) it cleans up and
// returns 0. Otherwise the end callback's code; non-zero leaves 45 and the caller calls again to
// clean up.
int v3DecompressEnd(ByteBuffer* out, v3Encoder* encoder);

// For methods: allocates a zero-filled method state of size bytes into encoder->methodState.
// 0, or -1 when the allocation fails.
int v3EncoderStateAlloc(v3Encoder* encoder, uint64_t size);

// The methods. bzip2: encode parameter = block size 1 to 9; decode ignores it.
// base64 (RFC 4648 alphabet, no line breaks written; decoding skips every byte outside the
// alphabet and '='): the parameter is ignored.
extern const v3EncoderMethod kBzip2Method;
extern const v3EncoderMethod kBase64Method;

// Whole-block helpers over a method: run init, one data call and end into out (a zero-filled or freed
// buffer, left initialised with the result on success and freed on failure). 0 or the failing code.
int v3EncodeBlock(ByteBuffer* out, const v3EncoderMethod& method, uint32_t direction, uint32_t parameter,
                  const void* input, uint64_t length);
