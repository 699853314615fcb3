#pragma once

// Signed core bundles: a 512-byte header (magic 0xDEAF0FAD at 0, payload length L at 16 and signature
// length S at 24, both unsigned 64-bit big-endian; the rest is neither read nor checked), the payload
// (one bzip2 stream holding the core executable) and the signature blob. Only the payload is signed.

#include <cstdint>

inline constexpr uint64_t kBundleHeaderSize = 512;
inline constexpr uint32_t kBundleMagic = 0xDEAF0FAD;
inline constexpr uint64_t kBundleOffsetMagic = 0;
inline constexpr uint64_t kBundleOffsetPayloadLength = 16;
inline constexpr uint64_t kBundleOffsetSignatureLength = 24;
// Payloads are digested in reads of this size.
inline constexpr uint64_t kBundleDigestReadSize = 4096;
// Payloads must be smaller than this: their length is handled in 32 bits downstream.
inline constexpr uint64_t kBundlePayloadLimit = 1ULL << 32;
// Largest signature block accepted: a signature of the largest key this system would use (16384
// bits) is 2082 bytes; a header naming more is damaged and must not size an allocation.
inline constexpr uint64_t kBundleSignatureLimit = 4096;

// Checks that the bundle at path was signed by the trusted key (the one built into the program).
// 0 when genuine, -1 otherwise; every outcome is logged at level 3 with one message.
int VerifyCoreBundle(const char* path);

// The same against the given public-key blob (tests and the bundle tool's own check).
int VerifyCoreBundleWithKey(const char* path, const uint8_t* keyBlob, uint64_t keyBlobLength);

// Writes a bundle's header for the given lengths into header (kBundleHeaderSize bytes, zero-filled
// apart from the three fields).
void CoreBundleWriteHeader(uint8_t* header, uint64_t payloadLength, uint64_t signatureLength);
