#pragma once

// Reading an RSA private key as `openssl genrsa` writes it: PEM text around a DER structure, either
// PKCS#1 ("BEGIN RSA PRIVATE KEY": RSAPrivateKey) or PKCS#8 ("BEGIN PRIVATE KEY": PrivateKeyInfo
// holding an rsaEncryption RSAPrivateKey). Enciphered PEM files are refused.

#include <cstdint>
#include <string>
#include <vector>

#include "core/rsa_key.h"

namespace bundle {

// The integers of an RSAPrivateKey, each big-endian without leading zero bytes.
struct RsaNumbers {
  std::vector<uint8_t> n, e, d, p, q, dp, dq, qinv;
};

// The DER bytes between the PEM's BEGIN and END lines. False with *error set when there is no
// private-key block, it is enciphered, or its base64 does not decode.
bool PemToDer(const std::string& pem, std::vector<uint8_t>* der, std::string* error);

// Parses PKCS#1 or PKCS#8 DER. False with *error naming what is wrong.
bool ParsePrivateKeyDer(const std::vector<uint8_t>& der, RsaNumbers* out, std::string* error);

// Identity fields of an imported key; times in v3Time whole seconds.
struct KeyIdentity {
  int64_t created = 0;
  int64_t expires = 0;
  uint64_t id = 0;  // 0: derived from the modulus (first 8 bytes of its SHA-1)
  std::string name;
};

// Builds a private v3Key (type 10) from the numbers: the public exponent must be 65537, the modulus a
// multiple of 16 bits and at least 512, the halves no longer than half of it, and the pair must sign
// and verify a test block. False with *error otherwise. The caller releases key with v3KeyFree.
bool MakePrivateKey(const RsaNumbers& numbers, const KeyIdentity& identity, v3Key* key, std::string* error);

}  // namespace bundle
