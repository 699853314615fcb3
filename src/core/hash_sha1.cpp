// SHA-1 (FIPS 180-1): the method and the choice of its block transform.

#include <cstdlib>
#include <cstring>

#include "core/hash.h"
#include "core/hash_context.h"
#include "core/hash_sha1_transform.h"

namespace {

// Set in the environment to keep SHA-1 on the portable transform.
constexpr const char* kPortableDigestsVariable = "QWK_PORTABLE_DIGESTS";

bool PortableDigestsRequested() {
  const char* value = std::getenv(kPortableDigestsVariable);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void Sha1TransformOfChoice(uint32_t* words, const uint8_t* blocks, uint64_t n) {
  if (Sha1InstructionsChosen()) {
    Sha1TransformInstructions(words, blocks, n);
  } else {
    Sha1TransformPortable(words, blocks, n);
  }
}

constexpr uint32_t kSha1Initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

int Sha1Init(v3Hash* hash) { return BlockDigestInit(hash, kSha1Initial); }

}  // namespace

bool Sha1InstructionsChosen() {
  static const bool chosen = Sha1InstructionsAvailable() && !PortableDigestsRequested();
  return chosen;
}

const v3HashMethod v3HashSHA1 = {Sha1Init, BlockDigestUpdate<5, Sha1TransformOfChoice>,
                                 BlockDigestFinal<5, Sha1TransformOfChoice, true>};
