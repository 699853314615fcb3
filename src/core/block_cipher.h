#pragma once

// The block cipher (AES/Rijndael, 128-bit blocks, keys of 128, 160, 192, 224 or 256 bits) as a method
// of the stream encoder: v3DecompressInit(out, encoder, kBlockCipherMethod, kEncode or kDecode, mode,
// &keyDescription). Input of any length in any pieces; output appended to the buffer in whole blocks.
// In the block modes a partial last block is completed at the end with zeros and one byte holding the
// count of added bytes (16 - pending), in either direction; with nothing pending no block is added.

#include <cstdint>

#include "base/encoder.h"

// Modes (the encoder's parameter).
inline constexpr uint32_t kCipherModeEcb = 79;  // each block on its own; no vector
inline constexpr uint32_t kCipherModeCbc = 59;  // chained; vector required
inline constexpr uint32_t kCipherModeCfb = 19;  // 8-bit cipher feedback; vector required

// Cipher block size in bytes.
inline constexpr uint32_t kCipherBlockSize = 16;

// The user data of v3DecompressInit. The key and vector are copied at init; the caller may wipe them.
struct v3CipherKey {
  const uint8_t* key;
  const uint8_t* iv;  // 16 bytes; may be absent in mode 79
  uint32_t bits;      // 128, 160, 192, 224 or 256
};

// init: -5 missing key, bad key length, bad mode, or no vector where the mode needs one; -3 no memory.
// data: 0, or -3 when output cannot be appended. end: 0.
extern const v3EncoderMethod kBlockCipherMethod;
