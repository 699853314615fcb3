#include "bundle/bundle_sign.h"

#include "base/byte_buffer.h"
#include "base/encoder.h"
#include "core/core_bundle.h"
#include "core/hash.h"

namespace bundle {

bool BundlePayload(const v3Key& privateKey, const std::vector<uint8_t>& payload, const SignOptions& options,
                   std::vector<uint8_t>* bundle, std::string* error) {
  if (privateKey.type != kKeyTypePrivate) {
    *error = "signing needs a private key";
    return false;
  }
  uint8_t digest[kHashResultSize];
  static const uint8_t kNothing = 0;  // an empty payload still needs a non-null pointer
  if (v3HashBuffer(digest, v3HashMD5SHA1, payload.empty() ? &kNothing : payload.data(), payload.size()) !=
      0) {
    *error = "digest failed";
    return false;
  }
  std::vector<uint8_t> signature(SignatureBlobSize(privateKey.bits));
  if (v3SignatureMake(signature.data(), signature.size(), &privateKey, digest, options.signedAt,
                      options.hashType, options.purpose) != 0) {
    *error = "signing failed";
    return false;
  }
  bundle->assign(kBundleHeaderSize, 0);
  CoreBundleWriteHeader(bundle->data(), payload.size(), signature.size());
  bundle->insert(bundle->end(), payload.begin(), payload.end());
  bundle->insert(bundle->end(), signature.begin(), signature.end());
  return true;
}

bool BundleExecutable(const v3Key& privateKey, const std::vector<uint8_t>& executable,
                      const SignOptions& options, std::vector<uint8_t>* bundle, std::string* error) {
  ByteBuffer out{};
  if (v3EncodeBlock(&out, kBzip2Method, kEncode, kCompressionLevel, executable.data(), executable.size()) !=
      0) {
    *error = "bzip2 compression failed";
    return false;
  }
  std::vector<uint8_t> payload(v3BufferBytes(&out), v3BufferBytes(&out) + v3BufferLength(&out));
  v3BufferFree(&out);
  return BundlePayload(privateKey, payload, options, bundle, error);
}

}  // namespace bundle
