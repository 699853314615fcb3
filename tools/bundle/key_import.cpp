#include "bundle/key_import.h"

#include <initializer_list>

#include "base/byte_buffer.h"
#include "base/encoder.h"
#include "base/memory.h"
#include "core/hash.h"

namespace bundle {

namespace {

// DER tags used by the two structures.
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
// Longest length field accepted: four bytes cover every key file.
constexpr size_t kMaxLengthBytes = 4;
// rsaEncryption, 1.2.840.113549.1.1.1.
const std::vector<uint8_t> kRsaEncryptionOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// A bounded cursor over DER bytes; every read checks the bounds.
class DerReader {
 public:
  DerReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ == size_; }

  // Reads one element with the given tag; its content bounds go to *content.
  bool Element(uint8_t tag, DerReader* content) {
    if (at_ + 2 > size_ || data_[at_] != tag) return false;
    size_t pos = at_ + 1;
    size_t length = data_[pos++];
    if (length & 0x80) {
      size_t count = length & 0x7f;
      if (count == 0 || count > kMaxLengthBytes || pos + count > size_) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | data_[pos++];
    }
    if (length > size_ - pos) return false;
    *content = DerReader(data_ + pos, length);
    at_ = pos + length;
    return true;
  }

  // A non-negative INTEGER, its magnitude without leading zeros.
  bool Integer(std::vector<uint8_t>* value) {
    DerReader c(nullptr, 0);
    if (!Element(kTagInteger, &c) || c.size_ == 0 || (c.data_[0] & 0x80) != 0) return false;
    size_t first = 0;
    while (first < c.size_ && c.data_[first] == 0) ++first;
    value->assign(c.data_ + first, c.data_ + c.size_);
    return true;
  }

  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

bool ParseRsaPrivateKey(DerReader* reader, RsaNumbers* out, std::string* error) {
  DerReader seq(nullptr, 0);
  if (!reader->Element(kTagSequence, &seq)) {
    *error = "RSAPrivateKey: not a SEQUENCE";
    return false;
  }
  std::vector<uint8_t> version;
  if (!seq.Integer(&version) || !version.empty()) {
    *error = "RSAPrivateKey: version is not 0 (two-prime keys only)";
    return false;
  }
  std::vector<uint8_t>* fields[] = {&out->n, &out->e,  &out->d,  &out->p,
                                    &out->q, &out->dp, &out->dq, &out->qinv};
  const char* names[] = {"modulus", "publicExponent", "privateExponent", "prime1",
                         "prime2",  "exponent1",      "exponent2",       "coefficient"};
  for (size_t i = 0; i < 8; ++i) {
    if (!seq.Integer(fields[i])) {
      *error = std::string("RSAPrivateKey: bad ") + names[i];
      return false;
    }
  }
  return true;
}

bool ToBigInt(BigInt* out, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return BigIntSetInt(out, 0) == 0;
  return BigIntImport(out, bytes.data(), static_cast<uint32_t>(bytes.size() * 8)) == 0;
}

uint32_t BitLength(const BigInt& v) {
  uint32_t bits = 0;
  BigIntBitLength(&bits, &v);
  return bits;
}

}  // namespace

bool PemToDer(const std::string& pem, std::vector<uint8_t>* der, std::string* error) {
  static const char* const kBegins[] = {"-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----"};
  size_t begin = std::string::npos;
  size_t beginLength = 0;
  for (const char* b : kBegins) {
    size_t at = pem.find(b);
    if (at != std::string::npos && at < begin) {
      begin = at;
      beginLength = std::string(b).size();
    }
  }
  if (begin == std::string::npos) {
    *error = pem.find("ENCRYPTED") != std::string::npos
                 ? "the key file is enciphered; export it without a pass phrase"
                 : "no RSA private key block in the file";
    return false;
  }
  size_t end = pem.find("-----END", begin + beginLength);
  if (end == std::string::npos) {
    *error = "the private key block has no END line";
    return false;
  }
  std::string body = pem.substr(begin + beginLength, end - begin - beginLength);
  if (body.find(':') != std::string::npos) {
    *error = "the key block carries headers (an enciphered key); export it without a pass phrase";
    return false;
  }
  ByteBuffer out{};
  if (v3EncodeBlock(&out, kBase64Method, kDecode, 0, body.data(), body.size()) != 0) {
    *error = "the key block is not valid base64";
    return false;
  }
  der->assign(v3BufferBytes(&out), v3BufferBytes(&out) + v3BufferLength(&out));
  v3BufferFree(&out);
  return true;
}

bool ParsePrivateKeyDer(const std::vector<uint8_t>& der, RsaNumbers* out, std::string* error) {
  DerReader top(der.data(), der.size());
  DerReader probe = top;
  DerReader seq(nullptr, 0);
  if (!probe.Element(kTagSequence, &seq) || !probe.AtEnd()) {
    *error = "not a DER SEQUENCE";
    return false;
  }
  // PKCS#8 has an AlgorithmIdentifier SEQUENCE after its version; PKCS#1 has the modulus there.
  DerReader inner = seq;
  std::vector<uint8_t> version;
  DerReader algorithm(nullptr, 0);
  if (inner.Integer(&version) && inner.Element(kTagSequence, &algorithm)) {
    DerReader oid(nullptr, 0);
    DerReader nothing(nullptr, 0);
    if (!algorithm.Element(kTagOid, &oid) || oid.Bytes() != kRsaEncryptionOid) {
      *error = "PrivateKeyInfo: not an rsaEncryption key";
      return false;
    }
    if (!algorithm.AtEnd() && !algorithm.Element(kTagNull, &nothing)) {
      *error = "PrivateKeyInfo: bad algorithm parameters";
      return false;
    }
    DerReader octets(nullptr, 0);
    if (!inner.Element(kTagOctetString, &octets)) {
      *error = "PrivateKeyInfo: no privateKey OCTET STRING";
      return false;
    }
    std::vector<uint8_t> wrapped = octets.Bytes();
    DerReader rsa(wrapped.data(), wrapped.size());
    bool ok = ParseRsaPrivateKey(&rsa, out, error);
    v3Wipe(wrapped.data(), wrapped.size());
    return ok;
  }
  DerReader rsa(der.data(), der.size());
  return ParseRsaPrivateKey(&rsa, out, error);
}

bool MakePrivateKey(const RsaNumbers& numbers, const KeyIdentity& identity, v3Key* key, std::string* error) {
  *key = v3Key{};
  const std::vector<uint8_t>* sources[kKeyNumbers] = {&numbers.n,  &numbers.d,  &numbers.p,   &numbers.q,
                                                      &numbers.dp, &numbers.dq, &numbers.qinv};
  for (int i = 0; i < kKeyNumbers; ++i) {
    if (!ToBigInt(&key->numbers[i], *sources[i])) {
      *error = "out of memory";
      v3KeyFree(key);
      return false;
    }
  }
  BigInt e{};
  BigInt expected{};
  ToBigInt(&e, numbers.e);
  BigIntSetInt(&expected, kPublicExponent);
  bool exponentOk = BigIntCompare(&e, &expected) == 0;
  BigIntFree(&e);
  BigIntFree(&expected);
  if (!exponentOk) {
    *error = "the public exponent is not 65537";
    v3KeyFree(key);
    return false;
  }
  uint32_t bits = BitLength(key->numbers[kKeyModulus]);
  if (bits < kKeyMinBits || bits % 16 != 0) {
    *error = "the modulus must have a multiple of 16 bits, at least 512 (got " + std::to_string(bits) + ")";
    v3KeyFree(key);
    return false;
  }
  for (int i = kKeyPrimeP; i < kKeyNumbers; ++i) {
    if (BitLength(key->numbers[i]) > bits / 2) {
      *error = "a prime or CRT number is longer than half the modulus";
      v3KeyFree(key);
      return false;
    }
  }
  if (BigIntCompare(&key->numbers[kKeyPrivateExponent], &key->numbers[kKeyModulus]) >= 0) {
    *error = "the private exponent is not smaller than the modulus";
    v3KeyFree(key);
    return false;
  }
  key->type = kKeyTypePrivate;
  key->bits = bits;
  key->created = identity.created;
  key->expires = identity.expires;
  key->id = identity.id;
  if (key->id == 0) {
    std::vector<uint8_t> modulus(bits / 8);
    BigIntExport(modulus.data(), &key->numbers[kKeyModulus], bits, bits);
    uint8_t digest[kHashResultSize];
    v3HashBuffer(digest, v3HashSHA1, modulus.data(), modulus.size());
    for (int i = 0; i < 8; ++i) key->id = (key->id << 8) | digest[i];
  }
  for (size_t i = 0; i < kKeyNameSize && i < identity.name.size(); ++i) key->name[i] = identity.name[i];
  // The pair must work: sign a test digest and check it with the public half.
  uint8_t digest[kBlockDigestSize];
  for (uint32_t i = 0; i < kBlockDigestSize; ++i) digest[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> blob(SignatureBlobSize(bits));
  v3Key pub{};
  pub.type = kKeyTypePublic;
  pub.bits = bits;
  pub.created = key->created;
  pub.expires = key->expires;
  pub.id = key->id;
  BigIntCopy(&pub.numbers[kKeyModulus], &key->numbers[kKeyModulus]);
  v3Signature sig{};
  uint64_t consumed = 0;
  uint8_t decoded[kBlockDigestSize] = {};
  v3Time at{};
  uint8_t hashType = 0;
  uint8_t purpose = 0;
  bool pairOk = v3SignatureMake(blob.data(), blob.size(), key, digest, key->created, kHashTypeMd5Sha1,
                                kPurposeCore) == 0 &&
                v3SignatureLoad(&sig, &consumed, blob.data(), blob.size()) == 0 &&
                v3SignatureDecode(decoded, &at, &hashType, &purpose, &sig, &pub) == 0 &&
                v3MemCmp(decoded, digest, kBlockDigestSize) == 0;
  v3SignatureFree(&sig);
  v3KeyFree(&pub);
  // Signing works through the prime factors; d itself must invert the public exponent too.
  if (pairOk) {
    BigInt m{}, e{}, c{}, back{};
    pairOk = BigIntImport(&m, digest, kBlockDigestSize * 8) == 0 && BigIntSetInt(&e, kPublicExponent) == 0 &&
             BigIntModExp(&c, &m, &e, &key->numbers[kKeyModulus]) == 0 &&
             BigIntModExp(&back, &c, &key->numbers[kKeyPrivateExponent], &key->numbers[kKeyModulus]) == 0 &&
             BigIntCompare(&back, &m) == 0;
    for (BigInt* t : {&m, &e, &c, &back}) BigIntFree(t);
  }
  if (!pairOk) {
    *error = "the key's numbers do not form a working RSA pair";
    v3KeyFree(key);
    return false;
  }
  return true;
}

}  // namespace bundle
