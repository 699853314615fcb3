/*
 * Reads and writes RSA key and signature blobs, and turns a signature back into the digest, time,
 * hash type and purpose it carries. The loaders parse into a local object and replace the caller's
 * only when every step succeeded. Decoding raises the signature value to the key's exponent, which
 * yields a block ending in a trailer with those fields; v3SignatureMake builds the same block and
 * applies the private exponent. Private numbers lie enciphered in the blob under the pass phrase,
 * with a CRC of their plain form beside them.
 */
#include "core/rsa_key.h"

#include <initializer_list>

#include "base/byte_buffer.h"
#include "base/byte_order.h"
#include "base/encoder.h"
#include "base/memory.h"
#include "core/block_cipher.h"
#include "core/hash.h"

namespace {

// Codes of the key and signature operations.
constexpr int kKeyErrArgument = -1;
// Besides failed arithmetic this code also covers a failed allocation or cipher run while loading
// or decoding.
constexpr int kKeyErrNumber = -2;
constexpr int kKeyErrFormat = -3;
// The deciphered private part does not match its stored CRC, as happens with a wrong pass phrase.
constexpr int kKeyErrCrc = -5;

// Zero passes here, but v3SignatureBlock ties it to the key: a signature's clear hash type must be
// zero with a private key and nonzero with a public one.
bool AllowedSignedHashType(uint8_t t) {
  return t == 0 || t == 5 || t == 6 || t == 9 || t == 10 || t == 15 || t == 255;
}
bool AllowedPurpose(uint8_t p) { return p == kPurposeCore || p == kPurposeOther; }

// The 256-bit key of a private part: the pass phrase's first 32 bytes, zero-padded when shorter.
void PassPhraseKey(uint8_t* key, const char* passPhrase) {
  // Clearing first supplies the padding: "abc" gives three bytes and 29 zeros. The loop stops at
  // the terminator and so reads nothing behind a short phrase.
  v3MemSet(key, kPassPhraseKeyBytes, 0);
  for (uint64_t i = 0; i < kPassPhraseKeyBytes && passPhrase[i] != '\0'; ++i) {
    key[i] = static_cast<uint8_t>(passPhrase[i]);
  }
}

// Runs the block cipher (mode 79) over length bytes; 0 with exactly length bytes in out, else -1.
int CipherPrivatePart(uint8_t* out, const uint8_t* in, uint64_t length, const char* passPhrase,
                      const uint8_t* iv, uint32_t direction) {
  uint8_t key[kPassPhraseKeyBytes];
  PassPhraseKey(key, passPhrase);
  v3CipherKey description{key, iv, 256};
  ByteBuffer buffer{};
  v3Encoder encoder{};
  int rc = v3DecompressInit(&buffer, &encoder, kBlockCipherMethod, direction, kCipherModeEcb, &description);
  // Wiped before the first return, so the derived key does not stay on the stack when the init
  // fails either.
  v3Wipe(key, sizeof(key));
  if (rc != 0) return -1;
  rc = v3Decompress(&buffer, &encoder, in, length);
  int end = v3DecompressEnd(&buffer, &encoder);
  if (end != 0) v3DecompressEnd(&buffer, &encoder);
  // The length must match exactly, since the caller reads out by fixed offsets; otherwise out is
  // left untouched.
  if (rc == 0 && end == 0 && v3BufferLength(&buffer) == length) {
    v3BufferTake(out, length, &buffer);
  } else {
    rc = -1;
  }
  // After a failure the buffer can still hold deciphered bytes, so they are wiped before the
  // memory is released.
  uint64_t left = v3BufferLength(&buffer);
  if (left > 0) v3Wipe(const_cast<uint8_t*>(v3BufferBytes(&buffer)), left);
  v3BufferFree(&buffer);
  return rc == 0 && end == 0 ? 0 : -1;
}

// Times are stored most significant byte first in two's complement, so eight bytes of 0xFF load as
// -1.
int64_t LoadSigned64(const uint8_t* p) {
  uint64_t v = 0;
  v3Load64BE(&v, p);
  return static_cast<int64_t>(v);
}

// Goes over every slot, including those a failed load never filled, which are still zero-filled
// from the object's initialisation.
void ReleaseNumbers(v3Key* key) {
  for (BigInt& n : key->numbers) BigIntFree(&n);
}

// Offsets within the private part of the five half-size numbers.
uint64_t HalfNumberOffset(uint32_t bits, int index) {
  // Reader and writer share this layout: the private exponent in front, then the five numbers back
  // to back. With 1024 bits the exponent takes 128 bytes and each number 64, so index 0 to 4 gives
  // 128, 192, 256, 320 and 384.
  return bits / 8 + static_cast<uint64_t>(index) * (bits / 16);
}

// The RSA block layout that this project's signer writes and its verifier expects.
constexpr uint8_t kFillerStart = 0x01;
// Repeated from block[2] up to the trailer, so a larger key only means more of these bytes.
constexpr uint8_t kFillerByte = 0xFF;

}  // namespace

// On failure neither key nor consumed changes. On success the numbers key held before are
// released, so it must be zero-filled or hold a loaded key on entry. consumed tells the caller
// where the next item in a longer blob starts.
int v3KeyLoad(v3Key* key, uint64_t* consumed, const uint8_t* blob, uint64_t blobLength,
              const char* passPhrase) {
  if (key == nullptr || consumed == nullptr || blob == nullptr) return kKeyErrArgument;
  // Covers all fixed fields in front of the modulus, so the header can be read before the full
  // size is known.
  if (blobLength < kKeyOffsetModulus) return kKeyErrFormat;
  v3Key k{};
  v3Load16BE(&k.type, blob + kKeyOffsetType);
  v3Load16BE(&k.reserved, blob + kKeyOffsetReserved);
  v3Load32BE(&k.bits, blob + kKeyOffsetBits);
  if (k.type == kKeyTypePrivate && passPhrase == nullptr) return kKeyErrArgument;
  // Sizes that are not whole half-size numbers would make the blob's length and its field offsets
  // disagree, so they are refused for both types, as the writer refuses them.
  if ((k.type != kKeyTypePublic && k.type != kKeyTypePrivate) || k.reserved != 0 || k.bits < kKeyMinBits ||
      k.bits % kKeyBitsGranule != 0) {
    return kKeyErrFormat;
  }
  // The size follows from bits, so it is computed only after bits has been checked, and the length
  // test then covers every later read. Bytes beyond size are accepted and not counted in consumed.
  uint64_t size = k.type == kKeyTypePublic ? PublicKeyBlobSize(k.bits) : PrivateKeyBlobSize(k.bits);
  if (blobLength < size) return kKeyErrFormat;
  k.created = LoadSigned64(blob + kKeyOffsetCreated);
  v3Load64BE(&k.id, blob + kKeyOffsetId);
  k.expires = LoadSigned64(blob + kKeyOffsetExpires);
  v3MemCopy(k.name, blob + kKeyOffsetName, kKeyNameSize);
  if (BigIntImport(&k.numbers[kKeyModulus], blob + kKeyOffsetModulus, k.bits) != 0) {
    ReleaseNumbers(&k);
    return kKeyErrNumber;
  }
  if (k.type == kKeyTypePrivate) {
    uint64_t partSize = PrivatePartSize(k.bits);
    // A private blob continues behind the modulus with the enciphered part, the IV and the CRC, in
    // this order; v3KeyWritePrivate writes the same sequence.
    const uint8_t* enciphered = blob + kKeyOffsetModulus + k.bits / 8;
    const uint8_t* iv = enciphered + partSize;
    const uint8_t* storedCrc = iv + kKeyIvSize;
    uint8_t* part = static_cast<uint8_t*>(v3Alloc(partSize, kMemOrdinary));
    int rc = part != nullptr ? CipherPrivatePart(part, enciphered, partSize, passPhrase, iv, kDecode) : -1;
    if (rc != 0) {
      v3Free(part);
      ReleaseNumbers(&k);
      return kKeyErrNumber;
    }
    uint8_t crc[kHashResultSize];
    rc = v3HashBuffer(crc, v3HashCRC32, part, partSize) == 0 ? 0 : kKeyErrNumber;
    // Only the leading kKeyCrcSize bytes are compared, because the CRC stands at the front of the
    // 32-byte result. The test comes before the imports so that wrongly deciphered bytes do not
    // become key numbers.
    if (rc == 0 && v3MemCmp(crc, storedCrc, kKeyCrcSize) != 0) rc = kKeyErrCrc;
    if (rc == 0 && BigIntImport(&k.numbers[kKeyPrivateExponent], part, k.bits) != 0) rc = kKeyErrNumber;
    // The slots from kKeyPrimeP on must keep the order of the numbers in the blob, since slot and
    // offset both follow from i.
    for (int i = 0; rc == 0 && i < 5; ++i) {
      if (BigIntImport(&k.numbers[kKeyPrimeP + i], part + HalfNumberOffset(k.bits, i), k.bits / 2) != 0) {
        rc = kKeyErrNumber;
      }
    }
    // The plain private numbers are wiped whether or not the checks and imports succeeded.
    v3Wipe(part, partSize);
    v3Free(part);
    if (rc != 0) {
      ReleaseNumbers(&k);
      return rc;
    }
  }
  // Nothing can fail from here on. The assignment hands the numbers over to key, so k must not be
  // released afterwards.
  v3KeyFree(key);
  *key = k;
  *consumed = size;
  return 0;
}

// The object is zero-filled afterwards, so it can be loaded again, and a second call meets only
// zero-filled numbers.
void v3KeyFree(v3Key* key) {
  if (key == nullptr) return;
  ReleaseNumbers(key);
  v3Wipe(key, sizeof(*key));
}

// Like v3KeyLoad it leaves signature and consumed alone on failure, and releases the old value on
// success. A blob that is too short gives -1 here, where v3KeyLoad gives -3.
int v3SignatureLoad(v3Signature* signature, uint64_t* consumed, const uint8_t* blob, uint64_t blobLength) {
  if (signature == nullptr || consumed == nullptr || blob == nullptr) return kKeyErrArgument;
  if (blobLength < kSignatureOffsetValue) return kKeyErrArgument;
  v3Signature s{};
  v3Load16BE(&s.type, blob + kSignatureOffsetType);
  v3Load16BE(&s.reserved, blob + kSignatureOffsetReserved);
  v3Load32BE(&s.bits, blob + kSignatureOffsetBits);
  // The value's length comes from the blob's own bits field, so the blob must be shown to hold
  // that many bytes before the value is imported.
  if (blobLength < SignatureBlobSize(s.bits)) return kKeyErrArgument;
  s.keyCreated = LoadSigned64(blob + kSignatureOffsetKeyCreated);
  v3Load64BE(&s.keyId, blob + kSignatureOffsetKeyId);
  v3Load64BE(&s.spare, blob + kSignatureOffsetSpare);
  s.hashType = blob[kSignatureOffsetHashType];
  s.purpose = blob[kSignatureOffsetPurpose];
  if (s.type != kSignatureType || s.reserved != 0 || s.bits < kKeyMinBits ||
      !AllowedSignedHashType(s.hashType) || !AllowedPurpose(s.purpose)) {
    return kKeyErrFormat;
  }
  if (BigIntImport(&s.value, blob + kSignatureOffsetValue, s.bits) != 0) return kKeyErrNumber;
  // The old value goes first; the assignment then passes ownership of s.value to signature.
  v3SignatureFree(signature);
  *signature = s;
  *consumed = SignatureBlobSize(s.bits);
  return 0;
}

void v3SignatureFree(v3Signature* signature) {
  if (signature == nullptr) return;
  BigIntFree(&signature->value);
  v3Wipe(signature, sizeof(*signature));
}

// Computes value^exponent mod n and writes it as a number of bits / 8 bytes, without looking at
// the contents. The key's type chooses the exponent: the fixed public one or the stored private
// one.
int v3SignatureBlock(uint8_t* block, uint64_t blockSize, const v3Signature* signature, const v3Key* key) {
  if (block == nullptr || signature == nullptr || key == nullptr || key->bits < kKeyMinBits ||
      blockSize < key->bits / 8) {
    return kKeyErrArgument;
  }
  uint8_t clear = signature->hashType;
  if (key->type == kKeyTypePublic) {
    if (clear == 0 || !AllowedSignedHashType(clear)) return kKeyErrArgument;
  } else if (key->type == kKeyTypePrivate) {
    if (clear != 0) return kKeyErrArgument;
  } else {
    return kKeyErrArgument;
  }
  // The signature names its key by id, creation time and size, and all three must agree before any
  // arithmetic is done.
  if (signature->keyId != key->id || signature->keyCreated != key->created || signature->bits != key->bits) {
    return kKeyErrFormat;
  }
  // A value at or above the modulus is congruent to a smaller one: it would be a second encoding of
  // that signature.
  if (BigIntCompare(&signature->value, &key->numbers[kKeyModulus]) >= 0) return kKeyErrFormat;
  // Both start zero-filled, so the common release at the end works whichever step failed.
  BigInt exponent{};
  BigInt m{};
  int rc = 0;
  if (key->type == kKeyTypePublic) {
    rc = BigIntSetInt(&exponent, kPublicExponent);
  } else {
    rc = BigIntCopy(&exponent, &key->numbers[kKeyPrivateExponent]);
  }
  if (rc == 0) rc = BigIntModExp(&m, &signature->value, &exponent, &key->numbers[kKeyModulus]);
  // Sets the leading zero byte that the export below does not write. With 1024 bits the block has
  // 128 bytes, and the export fills the 127 from block[1] on, which is 1016 bits.
  v3MemSet(block, key->bits / 8, 0);
  // m as a bits/8-byte number whose first byte must be zero: written after that byte, and refused
  // when it does not fit into bits - 8 bits.
  if (rc == 0) rc = BigIntExport(block + 1, &m, key->bits - 8, key->bits - 8);
  BigIntFree(&exponent);
  BigIntFree(&m);
  return rc == 0 ? 0 : kKeyErrNumber;
}

// Leaves the whole block with the caller, next to the fields taken from its trailer. The outputs
// are filled before the last checks, so they count only when 0 is returned.
int v3SignatureDecodeBlock(uint8_t* digest, v3Time* signedAt, uint8_t* hashType, uint8_t* purpose,
                           uint8_t* block, uint64_t blockSize, const v3Signature* signature,
                           const v3Key* key) {
  if (digest == nullptr || signedAt == nullptr || hashType == nullptr || purpose == nullptr ||
      block == nullptr || signature == nullptr || key == nullptr || key->bits < kKeyMinBits ||
      blockSize < key->bits / 8) {
    return kKeyErrArgument;
  }
  uint64_t size = key->bits / 8;
  int rc = v3SignatureBlock(block, blockSize, signature, key);
  if (rc != 0) return rc;
  // The trailer is found from the end of the number, by the key's size and not by blockSize, which
  // may be larger. It holds the time in 8 bytes, hash type, purpose and digest.
  const uint8_t* trailer = block + size - kBlockTrailerSize;
  int64_t seconds = LoadSigned64(trailer);
  *signedAt = v3TimeFromSeconds(seconds);
  *hashType = trailer[8];
  *purpose = trailer[9];
  v3MemCopy(digest, trailer + 10, kBlockDigestSize);
  // The signing time must lie within the key's lifetime, both ends included; the raw seconds are
  // compared, not the converted signedAt.
  if (seconds < key->created || seconds > key->expires) return kKeyErrFormat;
  if (!AllowedSignedHashType(*hashType) || !AllowedPurpose(*purpose)) return kKeyErrFormat;
  return 0;
}

// For callers that need only the decoded fields: the block lives in a buffer of this call and is
// wiped and freed whatever the result.
int v3SignatureDecode(uint8_t* digest, v3Time* signedAt, uint8_t* hashType, uint8_t* purpose,
                      const v3Signature* signature, const v3Key* key) {
  if (digest == nullptr || signedAt == nullptr || hashType == nullptr || purpose == nullptr ||
      signature == nullptr || key == nullptr || key->bits < kKeyMinBits) {
    return kKeyErrArgument;
  }
  uint64_t size = key->bits / 8;
  uint8_t* block = static_cast<uint8_t*>(v3Alloc(size, kMemOrdinary));
  if (block == nullptr) return kKeyErrNumber;
  int rc = v3SignatureDecodeBlock(digest, signedAt, hashType, purpose, block, size, signature, key);
  v3Wipe(block, size);
  v3Free(block);
  return rc;
}

// blockSize must be the exact size of the number, since the trailer is counted back from its end.
// The minimum leaves room for the two leading bytes and at least one filler byte, and keeps the
// subtraction in the loop from wrapping.
int v3SignatureFillerValid(const uint8_t* block, uint64_t blockSize) {
  if (block == nullptr || blockSize < kBlockTrailerSize + 3) return 0;
  if (block[0] != 0 || block[1] != kFillerStart) return 0;
  for (uint64_t i = 2; i < blockSize - kBlockTrailerSize; ++i) {
    if (block[i] != kFillerByte) return 0;
  }
  return 1;
}

namespace {

// s = m^d mod n for signing. With the prime factors at hand it works modulo p and q and recombines
// (a quarter of the work of one exponentiation modulo n); the result is checked with the public
// exponent, so that an arithmetic fault can never put out a signature that leaks the key.
int PrivateOperation(BigInt* s, const BigInt* m, const v3Key* key) {
  const BigInt* n = &key->numbers[kKeyModulus];
  const BigInt* p = &key->numbers[kKeyPrimeP];
  const BigInt* q = &key->numbers[kKeyPrimeQ];
  bool factors = true;
  // One zero among the five factor numbers is enough to fall back to the plain exponentiation with
  // the private exponent.
  for (int i = kKeyPrimeP; i < kKeyNumbers; ++i) factors = factors && BigIntIsZero(&key->numbers[i]) == 0;
  if (!factors) return BigIntModExp(s, m, &key->numbers[kKeyPrivateExponent], n);
  BigInt mp{}, mq{}, h{}, e{}, check{};
  int rc = BigIntModExp(&mp, m, &key->numbers[kKeyExponentP], p);
  if (rc == 0) rc = BigIntModExp(&mq, m, &key->numbers[kKeyExponentQ], q);
  // h = qinv * (mp - mq) mod p, kept non-negative by adding p before subtracting mq mod p.
  if (rc == 0) rc = BigIntDivMod(nullptr, &h, &mq, p);
  // With p = 7, q = 11, qinv = 2, mp = 1 and mq = 9: mq mod p is 2, and 1 + 7 - 2 = 6, where 1 - 2
  // would be negative. Then 6 * 2 mod 7 = 5 and s = 9 + 5 * 11 = 64, which is 1 mod 7 and 9 mod
  // 11.
  if (rc == 0) rc = BigIntAdd(&mp, &mp, p);
  if (rc == 0) rc = BigIntSub(&h, &mp, &h);
  if (rc == 0) rc = BigIntMul(&h, &h, &key->numbers[kKeyCoefficient]);
  if (rc == 0) rc = BigIntDivMod(nullptr, &h, &h, p);
  if (rc == 0) rc = BigIntMul(&h, &h, q);
  // No reduction modulo n is needed: mq is at most q - 1 and h at most (p - 1) * q, so the sum is
  // at most n - 1.
  if (rc == 0) rc = BigIntAdd(s, &mq, &h);
  if (rc == 0) rc = BigIntSetInt(&e, kPublicExponent);
  if (rc == 0) rc = BigIntModExp(&check, s, &e, n);
  // The check yields a value below n, so m must be below n as well to match. On a mismatch s still
  // holds the wrong value, and the caller must discard it by the return code.
  if (rc == 0 && BigIntCompare(&check, m) != 0) rc = -1;
  for (BigInt* t : {&mp, &mq, &h, &e, &check}) BigIntFree(t);
  return rc;
}

// The type is a parameter and not taken from key->type, which lets v3KeyWritePublic write the
// public half of a private key.
void WriteKeyHeader(uint8_t* blob, const v3Key* key, uint16_t type) {
  v3Store16BE(blob + kKeyOffsetType, type);
  v3Store16BE(blob + kKeyOffsetReserved, 0);
  v3Store32BE(blob + kKeyOffsetBits, key->bits);
  v3Store64BE(blob + kKeyOffsetCreated, static_cast<uint64_t>(key->created));
  v3Store64BE(blob + kKeyOffsetId, key->id);
  v3Store64BE(blob + kKeyOffsetExpires, static_cast<uint64_t>(key->expires));
  v3MemCopy(blob + kKeyOffsetName, key->name, kKeyNameSize);
}

}  // namespace

int v3KeyWritePublic(uint8_t* blob, uint64_t blobSize, const v3Key* key) {
  if (blob == nullptr || key == nullptr || key->bits < kKeyMinBits || key->bits % kKeyBitsGranule != 0 ||
      blobSize < PublicKeyBlobSize(key->bits)) {
    return -1;
  }
  v3MemSet(blob, PublicKeyBlobSize(key->bits), 0);
  WriteKeyHeader(blob, key, kKeyTypePublic);
  return BigIntExport(blob + kKeyOffsetModulus, &key->numbers[kKeyModulus], key->bits, key->bits) == 0 ? 0
                                                                                                       : -1;
}

int v3KeyWritePrivate(uint8_t* blob, uint64_t blobSize, const v3Key* key, const char* passPhrase) {
  if (blob == nullptr || key == nullptr || passPhrase == nullptr || key->bits < kKeyMinBits ||
      key->bits % kKeyBitsGranule != 0 || blobSize < PrivateKeyBlobSize(key->bits)) {
    return -1;
  }
  uint32_t bits = key->bits;
  uint64_t partSize = PrivatePartSize(bits);
  v3MemSet(blob, PrivateKeyBlobSize(bits), 0);
  WriteKeyHeader(blob, key, kKeyTypePrivate);
  if (BigIntExport(blob + kKeyOffsetModulus, &key->numbers[kKeyModulus], bits, bits) != 0) return -1;
  uint8_t* part = static_cast<uint8_t*>(v3Alloc(partSize, kMemOrdinary));
  if (part == nullptr) return -1;
  // The plain numbers are assembled in a separate buffer, so that blob receives them only in
  // enciphered form.
  int rc = BigIntExport(part, &key->numbers[kKeyPrivateExponent], bits, bits);
  for (int i = 0; rc == 0 && i < 5; ++i) {
    rc = BigIntExport(part + HalfNumberOffset(bits, i), &key->numbers[kKeyPrimeP + i], bits / 2, bits / 2);
  }
  uint8_t* enciphered = blob + kKeyOffsetModulus + bits / 8;
  uint8_t* iv = enciphered + partSize;
  uint8_t crc[kHashResultSize];
  // The CRC is taken before enciphering, because v3KeyLoad checks it after deciphering.
  if (rc == 0) rc = v3HashBuffer(crc, v3HashCRC32, part, partSize);
  if (rc == 0) rc = CipherPrivatePart(enciphered, part, partSize, passPhrase, iv, kEncode);
  if (rc == 0) v3MemCopy(iv + kKeyIvSize, crc, kKeyCrcSize);
  v3Wipe(part, partSize);
  v3Free(part);
  // On failure blob may already hold the header and modulus, so its contents count only when 0 is
  // returned.
  return rc == 0 ? 0 : -1;
}

// digest must supply kBlockDigestSize bytes. signedAt is stored as given, while
// v3SignatureDecodeBlock accepts only times from the key's creation to its expiry.
int v3SignatureMake(uint8_t* blob, uint64_t blobSize, const v3Key* privateKey, const uint8_t* digest,
                    int64_t signedAt, uint8_t hashType, uint8_t purpose) {
  if (blob == nullptr || privateKey == nullptr || digest == nullptr || privateKey->type != kKeyTypePrivate ||
      privateKey->bits < kKeyMinBits || privateKey->bits % 8 != 0 ||
      blobSize < SignatureBlobSize(privateKey->bits)) {
    return -1;
  }
  uint32_t bits = privateKey->bits;
  uint64_t size = bits / 8;
  uint8_t* block = static_cast<uint8_t*>(v3Alloc(size, kMemOrdinary));
  if (block == nullptr) return -1;
  // The leading zero byte keeps the number within bits - 8 bits, which is what v3SignatureBlock
  // demands of the recovered value.
  block[0] = 0;
  block[1] = kFillerStart;
  for (uint64_t i = 2; i < size - kBlockTrailerSize; ++i) block[i] = kFillerByte;
  uint8_t* trailer = block + size - kBlockTrailerSize;
  v3Store64BE(trailer, static_cast<uint64_t>(signedAt));
  trailer[8] = hashType;
  trailer[9] = purpose;
  v3MemCopy(trailer + 10, digest, kBlockDigestSize);
  BigInt m{};
  BigInt s{};
  int rc = BigIntImport(&m, block, bits);
  if (rc == 0) rc = PrivateOperation(&s, &m, privateKey);
  // The reserved and spare fields are not stored separately, so this clearing sets them;
  // v3SignatureLoad refuses a nonzero reserved field.
  v3MemSet(blob, SignatureBlobSize(bits), 0);
  if (rc == 0) rc = BigIntExport(blob + kSignatureOffsetValue, &s, bits, bits);
  // Written even when the arithmetic failed, so a filled header does not mean success; only the
  // return code does.
  v3Store16BE(blob + kSignatureOffsetType, kSignatureType);
  v3Store32BE(blob + kSignatureOffsetBits, bits);
  v3Store64BE(blob + kSignatureOffsetKeyCreated, static_cast<uint64_t>(privateKey->created));
  v3Store64BE(blob + kSignatureOffsetKeyId, privateKey->id);
  blob[kSignatureOffsetHashType] = hashType;
  blob[kSignatureOffsetPurpose] = purpose;
  BigIntFree(&m);
  BigIntFree(&s);
  v3Wipe(block, size);
  v3Free(block);
  return rc == 0 ? 0 : -1;
}
