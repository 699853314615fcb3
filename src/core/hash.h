#pragma once

// The digest framework: a v3Hash is bound at v3HashBegin to a method (init, update and final
// callbacks), fed any number of times and finalised into a 32-byte result. Shorter digests are
// zero-filled to 32 bytes, so two results always compare over all 32 bytes.
//
// Life cycle: idle (zero-filled) -> v3HashBegin -> 42 -> v3HashUpdate -> 43 -> v3HashFinal -> idle.
// A failed init leaves 45 (or idle); update and final then refuse. The object owns its context.

#include <cstdint>

// Every result of every method has this many bytes.
inline constexpr uint64_t kHashResultSize = 32;

// Object states (characters, shared with the stream encoders).
inline constexpr uint32_t kHashIdle = 0;
inline constexpr uint32_t kHashBegun = 42;   // '*'
inline constexpr uint32_t kHashFed = 43;     // '+'
inline constexpr uint32_t kHashFailed = 45;  // '-' the method's init found no memory

// Codes of the framework.
inline constexpr int kHashErrState = -1;     // wrong state or no context
inline constexpr int kHashErrNoMemory = -3;  // the method's init could not allocate its context
inline constexpr int kHashErrArgument = -4;  // missing object, buffer or callback

struct v3Hash;

// init allocates and sets up hash->context (0 or -3); update digests length bytes (0 on success);
// final writes all 32 result bytes and wipes the context's contents (the framework frees it).
using v3HashInitFn = int (*)(v3Hash* hash);
using v3HashUpdateFn = int (*)(v3Hash* hash, const void* data, uint64_t length);
using v3HashFinalFn = int (*)(uint8_t* result, v3Hash* hash);

// Zero-filled by its owner before use.
struct v3Hash {
  void* context;
  uint64_t contextSize;  // so that the framework can wipe it before release
  v3HashInitFn init;
  v3HashUpdateFn update;
  v3HashFinalFn final;
  uint32_t state;
};

// A method: one fixed triple of callbacks.
struct v3HashMethod {
  v3HashInitFn init;
  v3HashUpdateFn update;
  v3HashFinalFn final;
};

// The four methods.
// CRC-32 (reflected 0xEDB88320): the CRC in bytes 0-3, most significant byte first.
extern const v3HashMethod v3HashCRC32;
// MD5: the 16 digest bytes in bytes 0-15.
extern const v3HashMethod v3HashMD5;
// SHA-1: the 20 digest bytes in bytes 0-19.
extern const v3HashMethod v3HashSHA1;
// MD5 digest in bytes 0-15, then the first 16 bytes of the SHA-1 digest: the signed core digest.
extern const v3HashMethod v3HashMD5SHA1;

// -4 a missing object or callback; otherwise the init's code when it fails (the object keeps state 45
// or stays idle); 0 with state 42.
int v3HashBegin(v3Hash* hash, v3HashInitFn init, v3HashUpdateFn update, v3HashFinalFn final);
int v3HashBegin(v3Hash* hash, const v3HashMethod& method);

// -4 a missing object or data pointer; -1 state neither 42 nor 43, or no context; else state 43 and
// the method's result. A length of 0 changes nothing but the state.
int v3HashUpdate(v3Hash* hash, const void* data, uint64_t length);

// -4 missing result buffer or object; -1 wrong state or no context (object unchanged). Otherwise the
// final's code; the context is freed and the object zero-filled (idle) in every case.
int v3HashFinal(uint8_t* result, v3Hash* hash);

// 1 when the two 32-byte results are equal, else 0 (also when either is missing).
int v3HashEqual(const uint8_t* a, const uint8_t* b);

// Whole-message convenience: begin, one update, final. 0 or the first failing code.
int v3HashBuffer(uint8_t* result, const v3HashMethod& method, const void* data, uint64_t length);
