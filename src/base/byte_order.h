#pragma once
// Explicit byte order for every fixed binary layout. Big-endian (most significant byte first) is the
// order of the server protocol, the core bundles, key and signature blobs, big-integer byte strings
// and digest results; little-endian is used only by queue.dat and the core's unit-information record.
// Destination first, then source; when either pointer is null nothing happens. Values are assembled
// and split byte by byte, so the host's own order never matters and no alignment is needed.
#include <cstdint>

inline void v3Load16BE(uint16_t* value, const void* bytes) {
  if (value == nullptr || bytes == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline void v3Store16BE(void* bytes, uint16_t value) {
  if (bytes == nullptr) return;
  uint8_t* b = static_cast<uint8_t*>(bytes);
  b[0] = static_cast<uint8_t>(value >> 8);
  b[1] = static_cast<uint8_t>(value);
}
inline void v3Load32BE(uint32_t* value, const void* bytes) {
  if (value == nullptr || bytes == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | b[i];
  *value = v;
}
inline void v3Store32BE(void* bytes, uint32_t value) {
  if (bytes == nullptr) return;
  uint8_t* b = static_cast<uint8_t*>(bytes);
  for (int i = 3; i >= 0; --i, value >>= 8) b[i] = static_cast<uint8_t>(value);
}
inline void v3Load64BE(uint64_t* value, const void* bytes) {
  if (value == nullptr || bytes == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  *value = v;
}
inline void v3Store64BE(void* bytes, uint64_t value) {
  if (bytes == nullptr) return;
  uint8_t* b = static_cast<uint8_t*>(bytes);
  for (int i = 7; i >= 0; --i, value >>= 8) b[i] = static_cast<uint8_t>(value);
}

inline void v3Load16LE(uint16_t* value, const void* bytes) {
  if (value == nullptr || bytes == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline void v3Store16LE(void* bytes, uint16_t value) {
  if (bytes == nullptr) return;
  uint8_t* b = static_cast<uint8_t*>(bytes);
  b[0] = static_cast<uint8_t>(value);
  b[1] = static_cast<uint8_t>(value >> 8);
}
inline void v3Load32LE(uint32_t* value, const void* bytes) {
  if (value == nullptr || bytes == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
  *value = v;
}
inline void v3Store32LE(void* bytes, uint32_t value) {
  if (bytes == nullptr) return;
  uint8_t* b = static_cast<uint8_t*>(bytes);
  for (int i = 0; i < 4; ++i, value >>= 8) b[i] = static_cast<uint8_t>(value);
}
inline void v3Load64LE(uint64_t* value, const void* bytes) {
  if (value == nullptr || bytes == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  *value = v;
}
inline void v3Store64LE(void* bytes, uint64_t value) {
  if (bytes == nullptr) return;
  uint8_t* b = static_cast<uint8_t*>(bytes);
  for (int i = 0; i < 8; ++i, value >>= 8) b[i] = static_cast<uint8_t>(value);
}
