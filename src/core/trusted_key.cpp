#include "core/trusted_key.h"

#include <cstdio>

#include "core/hash.h"
#include "core/rsa_key.h"
// Generated at configure time from the blob named by QWK_TRUSTED_KEY: kTrustedKeyBytes and
// kTrustedKeyIsDevelopment.
#include "core/trusted_key_data.h"

static_assert(sizeof(kTrustedKeyBytes) == PublicKeyBlobSize(1024),
              "the trusted key is a 176-byte public-key blob");

const uint8_t* TrustedKeyBlob() { return kTrustedKeyBytes; }

uint64_t TrustedKeyBlobLength() { return sizeof(kTrustedKeyBytes); }

bool TrustedKeyIsDevelopment() { return kTrustedKeyIsDevelopment; }

std::string TrustedKeyFingerprint() {
  // SHA-1 digests have 20 bytes; the framework's result is zero-filled beyond them.
  constexpr uint64_t kSha1Bytes = 20;
  uint8_t digest[kHashResultSize] = {};
  if (v3HashBuffer(digest, v3HashSHA1, TrustedKeyBlob(), TrustedKeyBlobLength()) != 0) return "";
  std::string text;
  for (uint64_t i = 0; i < kSha1Bytes; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}
