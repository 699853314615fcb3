// Key and signature blobs: v3KeyLoad (public and private, the private part deciphered under a pass
// phrase taken from the input), v3SignatureLoad, and the decoding of a loaded signature against the
// built-in trusted key (the RSA operation and the checks of the decoded block).
//
// Input: byte 0 picks what the rest is (0: key blob, 1: pass-phrase length n, n bytes of pass phrase,
// then a private-key blob, 2: signature blob); the blob is the rest of the input.

#include <cstring>
#include <string>
#include <vector>

#include "core/rsa_key.h"
#include "core/trusted_key.h"
#include "fuzz_support.h"

namespace {

void CheckKey(const uint8_t* blob, size_t size, const char* passPhrase) {
  v3Key key{};
  uint64_t consumed = ~0ULL;
  int rc = v3KeyLoad(&key, &consumed, blob, size, passPhrase);
  if (rc == 0) {
    FUZZ_CHECK(consumed <= size);
    FUZZ_CHECK(key.bits >= kKeyMinBits);
    FUZZ_CHECK(consumed ==
               (key.type == kKeyTypePublic ? PublicKeyBlobSize(key.bits) : PrivateKeyBlobSize(key.bits)));
    // What was loaded writes back to the same public blob.
    std::vector<uint8_t> written(PublicKeyBlobSize(key.bits));
    if (key.type == kKeyTypePublic && v3KeyWritePublic(written.data(), written.size(), &key) == 0) {
      FUZZ_CHECK(std::memcmp(written.data(), blob, written.size()) == 0);
    }
  }
  v3KeyFree(&key);
}

void CheckSignature(const uint8_t* blob, size_t size) {
  static v3Key trusted = [] {
    v3Key k{};
    uint64_t consumed = 0;
    if (v3KeyLoad(&k, &consumed, TrustedKeyBlob(), TrustedKeyBlobLength(), nullptr) != 0) {
      FuzzFail("the built-in key does not load");
    }
    return k;
  }();
  v3Signature signature{};
  uint64_t consumed = ~0ULL;
  int rc = v3SignatureLoad(&signature, &consumed, blob, size);
  if (rc == 0) {
    FUZZ_CHECK(consumed == SignatureBlobSize(signature.bits));
    FUZZ_CHECK(consumed <= size);
    uint8_t digest[kBlockDigestSize];
    v3Time signedAt{};
    uint8_t hashType = 0;
    uint8_t purpose = 0;
    std::vector<uint8_t> block(signature.bits / 8 + 8);
    if (v3SignatureDecodeBlock(digest, &signedAt, &hashType, &purpose, block.data(), block.size(), &signature,
                               &trusted) == 0) {
      v3SignatureFillerValid(block.data(), trusted.bits / 8);
    }
  }
  v3SignatureFree(&signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> rest(data + 1, data + size);
  rest.reserve(1);
  switch (data[0] % 3) {
    case 0:
      CheckKey(rest.data(), rest.size(), nullptr);
      break;
    case 1: {
      size_t n = rest.empty() ? 0 : rest[0];
      if (n + 1 > rest.size()) return 0;
      std::string phrase(reinterpret_cast<const char*>(rest.data() + 1), n);
      std::vector<uint8_t> blob(rest.begin() + 1 + static_cast<std::ptrdiff_t>(n), rest.end());
      blob.reserve(1);
      CheckKey(blob.data(), blob.size(), phrase.c_str());
      break;
    }
    default:
      CheckSignature(rest.data(), rest.size());
      break;
  }
  return 0;
}
