#pragma once

// Key and signature blobs and the RSA signature operation. Every multi-byte field is big-endian;
// times are whole v3Time seconds held as signed 64-bit numbers.
//
// Key blob: type (2: 5 public, 10 private), reserved (2, zero), bits (4, >= 512, a multiple of 16),
// creation time (8), key identifier (8), expiry time (8), name (16, zero-padded), modulus n (bits/8);
// private keys go on with the private part enciphered (7 * bits/16: d of bits/8 bytes, then p, q,
// d mod p-1, d mod q-1, q^-1 mod p of bits/16 bytes each), a 16-byte vector field and the CRC-32 of
// the deciphered private part (4, as the CRC-32 method writes it).
//
// Signature blob: type 80 (2), reserved (2), bits (4), creation time and identifier of the signing
// key (8 + 8), an unexamined field (8), hash type (1), purpose (1), the signature value s (bits/8).
//
// Decoded block m = s^e mod n, bits/8 bytes: a zero first byte, filler, then the signing time (8),
// hash type (1), purpose (1) and the 32-byte digest of the signed content in its last 42 bytes.

#include <cstdint>

#include "base/v3_time.h"
#include "core/big_int.h"

inline constexpr uint16_t kKeyTypePublic = 5;
inline constexpr uint16_t kKeyTypePrivate = 10;
inline constexpr uint16_t kSignatureType = 80;
// Smallest key size the blobs accept.
inline constexpr uint32_t kKeyMinBits = 512;
// Key sizes are whole multiples of this: the private part holds numbers of bits/16 bytes.
inline constexpr uint32_t kKeyBitsGranule = 16;
// The public exponent of every key pair of the project. A small exponent would let anyone forge a
// block whose unexamined filler absorbs a root, so it is 65537 and nothing else.
inline constexpr int32_t kPublicExponent = 65537;

// Field offsets and sizes of the key blob.
inline constexpr uint64_t kKeyOffsetType = 0;
inline constexpr uint64_t kKeyOffsetReserved = 2;
inline constexpr uint64_t kKeyOffsetBits = 4;
inline constexpr uint64_t kKeyOffsetCreated = 8;
inline constexpr uint64_t kKeyOffsetId = 16;
inline constexpr uint64_t kKeyOffsetExpires = 24;
inline constexpr uint64_t kKeyOffsetName = 32;
inline constexpr uint64_t kKeyNameSize = 16;
inline constexpr uint64_t kKeyOffsetModulus = 48;
// Bytes of the vector field and of the stored CRC-32 of a private key.
inline constexpr uint64_t kKeyIvSize = 16;
inline constexpr uint64_t kKeyCrcSize = 4;
// Pass-phrase bytes that make the 256-bit key of the private part.
inline constexpr uint64_t kPassPhraseKeyBytes = 32;

// Field offsets of the signature blob.
inline constexpr uint64_t kSignatureOffsetType = 0;
inline constexpr uint64_t kSignatureOffsetReserved = 2;
inline constexpr uint64_t kSignatureOffsetBits = 4;
inline constexpr uint64_t kSignatureOffsetKeyCreated = 8;
inline constexpr uint64_t kSignatureOffsetKeyId = 16;
inline constexpr uint64_t kSignatureOffsetSpare = 24;
inline constexpr uint64_t kSignatureOffsetHashType = 32;
inline constexpr uint64_t kSignatureOffsetPurpose = 33;
inline constexpr uint64_t kSignatureOffsetValue = 34;

// The last 42 bytes of the decoded block.
inline constexpr uint64_t kBlockTrailerSize = 42;
inline constexpr uint64_t kBlockDigestSize = 32;

// Hash type of the MD5+SHA-1 digest, the only one with a method; purposes.
inline constexpr uint8_t kHashTypeMd5Sha1 = 5;
inline constexpr uint8_t kPurposeCore = 0xCC;
inline constexpr uint8_t kPurposeOther = 0x33;

// Sizes of the blobs for a key size.
inline constexpr uint64_t PublicKeyBlobSize(uint32_t bits) { return 48 + bits / 8; }
inline constexpr uint64_t PrivateKeyBlobSize(uint32_t bits) { return 68 + 9ULL * (bits / 16); }
inline constexpr uint64_t PrivatePartSize(uint32_t bits) { return 7ULL * (bits / 16); }
inline constexpr uint64_t SignatureBlobSize(uint32_t bits) { return 34 + bits / 8; }
static_assert(PublicKeyBlobSize(1024) == 176, "the built-in key is a 176-byte blob");

// Index of the numbers of a v3Key.
inline constexpr int kKeyModulus = 0;
inline constexpr int kKeyPrivateExponent = 1;
inline constexpr int kKeyPrimeP = 2;
inline constexpr int kKeyPrimeQ = 3;
inline constexpr int kKeyExponentP = 4;
inline constexpr int kKeyExponentQ = 5;
inline constexpr int kKeyCoefficient = 6;
inline constexpr int kKeyNumbers = 7;

// A loaded key: zero-filled before loading, released with v3KeyFree. All numbers but the modulus
// stay zero for a public key.
struct v3Key {
  uint16_t type;
  uint16_t reserved;
  uint32_t bits;
  int64_t created;
  uint64_t id;
  int64_t expires;
  char name[kKeyNameSize];
  BigInt numbers[kKeyNumbers];
};

struct v3Signature {
  uint16_t type;
  uint16_t reserved;
  uint32_t bits;
  int64_t keyCreated;
  uint64_t keyId;
  uint64_t spare;  // not examined
  uint8_t hashType;
  uint8_t purpose;
  BigInt value;
};

// Loads a key blob. -1 missing key, consumed or blob, or a private key without pass phrase; -3 wrong
// type, reserved not 0, bits below 512 or not a multiple of 16, or a blob shorter than its type needs; -2 a
// number cannot be read, the private part cannot be deciphered, or memory fails; -5 the CRC-32 of the
// deciphered private part differs from the stored one (a wrong pass phrase). On success *consumed is the
// blob's size. The pass phrase is NUL-terminated; its first 32 bytes (zero-padded when shorter) are the
// 256-bit key of the private part.
int v3KeyLoad(v3Key* key, uint64_t* consumed, const uint8_t* blob, uint64_t blobLength,
              const char* passPhrase);
void v3KeyFree(v3Key* key);

// Loads a signature blob. -1 missing argument or a blob shorter than 34 + bits/8; -3 type not 80,
// reserved not 0, bits below 512, hash type not in {0, 5, 6, 9, 10, 15, 255} or purpose not 0x33 or
// 0xCC; -2 the value cannot be read. On success *consumed is 34 + bits/8.
int v3SignatureLoad(v3Signature* signature, uint64_t* consumed, const uint8_t* blob, uint64_t blobLength);
void v3SignatureFree(v3Signature* signature);

// The RSA operation on the signature with the key (s^65537 mod n for a public key, s^d mod n for a
// private one) into block, bits/8 bytes. -1 missing argument, key below 512 bits, a public key with a
// clear hash type outside {5, 6, 9, 10, 15, 255}, a private key with one other than 0, or another key
// type; -3 key identifier, creation time or size differ between signature and key, or the value is
// not below the modulus; -2 arithmetic failure or a block whose first byte is not zero.
int v3SignatureBlock(uint8_t* block, uint64_t blockSize, const v3Signature* signature, const v3Key* key);

// v3SignatureBlock, then the fields of the block's last 42 bytes: digest (32 bytes), signing time
// (fraction 0), hash type and purpose. -3 also when the signing time lies outside the key's window
// [created, expires] or the decoded hash type or purpose are outside their sets.
int v3SignatureDecode(uint8_t* digest, v3Time* signedAt, uint8_t* hashType, uint8_t* purpose,
                      const v3Signature* signature, const v3Key* key);
// v3SignatureDecode that also hands back the whole decoded block (blockSize >= bits/8 bytes), so that
// a caller can check more of it without a second RSA operation.
int v3SignatureDecodeBlock(uint8_t* digest, v3Time* signedAt, uint8_t* hashType, uint8_t* purpose,
                           uint8_t* block, uint64_t blockSize, const v3Signature* signature,
                           const v3Key* key);

// The filler between the zero first byte and the last 42 bytes that this project's signer writes:
// 0x01, then 0xFF up to the trailer. 1 when block (blockSize bytes) carries exactly that, else 0.
int v3SignatureFillerValid(const uint8_t* block, uint64_t blockSize);

// Signing side (the bundle tool and tests).
//
// Writes the public-key blob of key (PublicKeyBlobSize bytes) into blob. 0 or -1.
int v3KeyWritePublic(uint8_t* blob, uint64_t blobSize, const v3Key* key);
// Writes the private-key blob of key (all seven numbers set), its private part enciphered under the
// pass phrase. 0 or -1.
int v3KeyWritePrivate(uint8_t* blob, uint64_t blobSize, const v3Key* key, const char* passPhrase);
// Signs a 32-byte digest with a private key: block = 0, filler, signing time, hash type, purpose,
// digest; s = block^d mod n; writes the signature blob (SignatureBlobSize bytes, clear hash type and
// purpose as given). 0 or -1.
int v3SignatureMake(uint8_t* blob, uint64_t blobSize, const v3Key* privateKey, const uint8_t* digest,
                    int64_t signedAt, uint8_t hashType, uint8_t purpose);
