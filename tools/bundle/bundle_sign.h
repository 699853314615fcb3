#pragma once

// Making signed core bundles: header, payload (the bzip2-compressed executable), signature blob.

#include <cstdint>
#include <string>
#include <vector>

#include "core/rsa_key.h"

namespace bundle {

// Block size of the bzip2 compression of cores (the largest, for the smallest bundles).
inline constexpr uint32_t kCompressionLevel = 9;

struct SignOptions {
  int64_t signedAt = 0;  // v3Time whole seconds written into the signature
  uint8_t hashType = kHashTypeMd5Sha1;
  uint8_t purpose = kPurposeCore;
};

// A bundle around an already prepared payload, signed with the private key. False with *error set.
bool BundlePayload(const v3Key& privateKey, const std::vector<uint8_t>& payload, const SignOptions& options,
                   std::vector<uint8_t>* bundle, std::string* error);

// Compresses the executable with bzip2 and bundles it.
bool BundleExecutable(const v3Key& privateKey, const std::vector<uint8_t>& executable,
                      const SignOptions& options, std::vector<uint8_t>* bundle, std::string* error);

}  // namespace bundle
