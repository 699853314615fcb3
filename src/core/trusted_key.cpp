#include "core/trusted_key.h"

#include "core/rsa_key.h"
// Generated at configure time from the blob named by QWK_TRUSTED_KEY: kTrustedKeyBytes and
// kTrustedKeyIsDevelopment.
#include "core/trusted_key_data.h"

static_assert(sizeof(kTrustedKeyBytes) == PublicKeyBlobSize(1024),
              "the trusted key is a 176-byte public-key blob");

const uint8_t* TrustedKeyBlob() { return kTrustedKeyBytes; }

uint64_t TrustedKeyBlobLength() { return sizeof(kTrustedKeyBytes); }

bool TrustedKeyIsDevelopment() { return kTrustedKeyIsDevelopment; }
