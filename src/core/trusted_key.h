#pragma once

// The public key whose signatures make a downloaded core runnable. It is chosen when the program is
// built (the CMake cache variable QWK_TRUSTED_KEY names a 176-byte public-key blob); default builds
// trust the development key committed under keys/, whose private half is public too.

#include <cstdint>
#include <string>

#include "log/line_priority.h"  // kDevelopmentKeyLogLine

// The built-in public-key blob and its length (176).
const uint8_t* TrustedKeyBlob();
uint64_t TrustedKeyBlobLength();

// True when the built-in key is the committed development key.
bool TrustedKeyIsDevelopment();

// The built-in key's fingerprint: the SHA-1 digest of its 176-byte blob as 40 lower-case hex digits,
// the same text `sha1sum` prints for the blob file, so that anyone can compare it with the key they
// expect.
std::string TrustedKeyFingerprint();
