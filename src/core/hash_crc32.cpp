// CRC-32 of ISO 3309 / ITU-T V.42: reflected polynomial 0xEDB88320, register starting at all ones,
// complemented at the end.

#include <array>

#include "base/byte_order.h"
#include "base/memory.h"
#include "core/hash.h"
#include "core/hash_context.h"

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Bit 0 is the next bit to leave the reflected register, and the polynomial goes in when it is
    // one. For i = 128 seven shifts give 1 and the eighth gives 0 ^ kCrcPolynomial, so table[128]
    // is 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeTable();

struct CrcContext {
  uint32_t crc;
};

int CrcInit(v3Hash* hash) {
  int rc = HashContextAlloc(hash, sizeof(CrcContext));
  if (rc != 0) return rc;
  static_cast<CrcContext*>(hash->context)->crc = 0xFFFFFFFFu;
  return 0;
}

int CrcUpdate(v3Hash* hash, const void* data, uint64_t length) {
  CrcContext* c = static_cast<CrcContext*>(hash->context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = c->crc;
  for (uint64_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF];
  // Kept for the next update, so splitting the input differently gives the same CRC.
  c->crc = crc;
  return 0;
}

int CrcFinal(uint8_t* result, v3Hash* hash) {
  CrcContext* c = static_cast<CrcContext*>(hash->context);
  v3MemSet(result, kHashResultSize, 0);
  // An empty message gives ~0xFFFFFFFF = 0; the other 28 bytes stay zero.
  v3Store32BE(result, ~c->crc);
  c->crc = 0;
  return 0;
}

}  // namespace

const v3HashMethod v3HashCRC32 = {CrcInit, CrcUpdate, CrcFinal};
