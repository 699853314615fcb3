#include "core/core_bundle.h"

#include "base/byte_order.h"
#include "base/file.h"
#include "base/memory.h"
#include "base/v3_time.h"
#include "core/hash.h"
#include "core/rsa_key.h"
#include "core/trusted_key.h"
#include "log/log.h"

namespace {

// Room added to the signature buffer beyond the signature's own length.
constexpr uint64_t kSignatureSlack = 1024;

void LogDate(const char* label, v3Time t) {
  v3ClockInfo c{};
  v3TimeToClock(&c, t);
  LogLevel(3, "%s: %.9s %.9s %u, %ld %02u:%02u:%02u UTC\n", label, kDayNames[c.weekday % 7],
           kMonthNames[c.month % 12], c.day + 1, static_cast<long>(c.year), c.hour, c.minute, c.second);
}

// Digests L payload bytes from the file's current position into digest. 0, or -1 when the hash fails.
int DigestPayload(uint8_t* digest, v3File* file, uint64_t payloadLength) {
  v3Hash hash{};
  if (v3HashBegin(&hash, v3HashMD5SHA1) != 0) return -1;
  uint8_t piece[kBundleDigestReadSize];
  uint64_t remaining = payloadLength;
  int rc = 0;
  while (remaining > 0) {
    uint64_t want = remaining < kBundleDigestReadSize ? remaining : kBundleDigestReadSize;
    uint64_t got = 0;
    if (v3FileRead(piece, &got, file, want) != 0 || got == 0) break;
    if (v3HashUpdate(&hash, piece, got) != 0) {
      rc = -1;
      break;
    }
    remaining -= got;
  }
  uint8_t scratch[kHashResultSize];
  int final = v3HashFinal(rc == 0 ? digest : scratch, &hash);
  return rc == 0 && final == 0 ? 0 : -1;
}

// Reads the header, digests the payload and reads the signature block into *signature. 0, or -1
// after logging why. The file is closed on return.
int ReadBundle(const char* path, uint8_t* digest, v3Signature* signature) {
  v3File file{};
  if (v3FileOpen(&file, path, kFileRead, kFileLockShared) != 0) {
    LogLevel(3, "Error opening compressed core file\n");
    return -1;
  }
  struct Closer {
    v3File* f;
    ~Closer() { v3FileClose(f); }
  } closer{&file};
  uint8_t header[kBundleHeaderSize];
  uint64_t got = 0;
  if (v3FileRead(header, &got, &file, kBundleHeaderSize) != 0 || got != kBundleHeaderSize) {
    LogLevel(3, "Could not read compressed core for verification.\n");
    return -1;
  }
  uint32_t magic = 0;
  uint64_t payloadLength = 0;
  uint64_t signatureLength = 0;
  v3Load32BE(&magic, header + kBundleOffsetMagic);
  v3Load64BE(&payloadLength, header + kBundleOffsetPayloadLength);
  v3Load64BE(&signatureLength, header + kBundleOffsetSignatureLength);
  if (magic != kBundleMagic || payloadLength >= kBundlePayloadLimit) {
    LogLevel(3, "Bad file format for downloaded core bundle.\n");
    return -1;
  }
  if (DigestPayload(digest, &file, payloadLength) != 0) {
    LogLevel(3, "Hash error whilst verifying compressed core.\n");
    return -1;
  }
  if (signatureLength > kBundleSignatureLimit) {
    LogLevel(3, "Error reading signature from downloaded core file.\n");
    return -1;
  }
  uint8_t* buffer = static_cast<uint8_t*>(v3Alloc(signatureLength + kSignatureSlack, kMemOrdinary));
  if (buffer == nullptr) {
    LogLevel(3, "Memory problems.\n");
    return -1;
  }
  got = 0;
  if (v3FileRead(buffer, &got, &file, signatureLength) != 0 || got != signatureLength) {
    LogLevel(3, "Error reading signature from downloaded core file.\n");
    v3Free(buffer);
    return -1;
  }
  uint64_t consumed = 0;
  int rc = v3SignatureLoad(signature, &consumed, buffer, signatureLength);
  v3Free(buffer);
  if (rc != 0) {
    LogLevel(3, "Invalid signature in downloaded core file.\n");
    return -1;
  }
  return 0;
}

}  // namespace

int VerifyCoreBundleWithKey(const char* path, const uint8_t* keyBlob, uint64_t keyBlobLength) {
  if (path == nullptr) return -1;
  uint8_t computed[kHashResultSize] = {};
  v3Signature signature{};
  if (ReadBundle(path, computed, &signature) != 0) {
    v3SignatureFree(&signature);
    return -1;
  }
  v3Key key{};
  uint64_t consumed = 0;
  // Only a public key can be trusted: a private blob would need a pass phrase and is refused.
  if (v3KeyLoad(&key, &consumed, keyBlob, keyBlobLength, nullptr) != 0 || key.type != kKeyTypePublic) {
    LogLevel(3, "Fatal: Could not load public key.\n");
    v3KeyFree(&key);
    v3SignatureFree(&signature);
    return -1;
  }
  uint8_t decoded[kBlockDigestSize] = {};
  v3Time signedAt{};
  uint8_t hashType = 0;
  uint8_t purpose = 0;
  uint64_t blockSize = key.bits / 8;
  uint8_t* block = static_cast<uint8_t*>(v3Alloc(blockSize, kMemOrdinary));
  int result = -1;
  if (block == nullptr) {
    LogLevel(3, "Memory problems.\n");
  } else if (v3SignatureDecodeBlock(decoded, &signedAt, &hashType, &purpose, block, blockSize, &signature,
                                    &key) != 0) {
    LogLevel(3, "Unable to decode signature from downloaded core file.\n");
  } else if (v3HashEqual(computed, decoded) == 1 && hashType == kHashTypeMd5Sha1 && purpose == kPurposeCore &&
             v3SignatureFillerValid(block, blockSize) == 1) {
    // Beyond the digest, the whole decoded block must be the one this project's signer writes: the
    // filler is checked too, so that no part of the block is left free for a forger to choose.
    LogLevel(3, "Signature is VALID\n");
    LogDate("Created", v3TimeFromSeconds(key.created));
    LogDate("Signed", signedAt);
    result = 0;
  } else {
    LogLevel(3, "Signature is _NOT_ valid on given file.\n");
  }
  v3Free(block);
  v3KeyFree(&key);
  v3SignatureFree(&signature);
  return result;
}

int VerifyCoreBundle(const char* path) {
  return VerifyCoreBundleWithKey(path, TrustedKeyBlob(), TrustedKeyBlobLength());
}

void CoreBundleWriteHeader(uint8_t* header, uint64_t payloadLength, uint64_t signatureLength) {
  if (header == nullptr) return;
  v3MemSet(header, kBundleHeaderSize, 0);
  v3Store32BE(header + kBundleOffsetMagic, kBundleMagic);
  v3Store64BE(header + kBundleOffsetPayloadLength, payloadLength);
  v3Store64BE(header + kBundleOffsetSignatureLength, signatureLength);
}
