#pragma once
// Explicit byte order for every fixed binary layout. Big-endian (most significant byte first) is the
// order of the server protocol, the core bundles, key and signature blobs, big-integer byte strings
// and digest results; little-endian is used only by queue.dat and the core's unit-information record.
// Destination first, then source; when either pointer is null nothing happens. Values are assembled
// and split byte by byte, so the host's own order never matters and no alignment is needed.
#include <cstddef>
#include <cstdint>

namespace byte_order_detail {

// Assembles sizeof(T) bytes, the most significant first when bigEndian, else the least significant.
template <typename T>
inline void Load(T* value, const void* bytes, bool bigEndian) {
  if (value == nullptr || bytes == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | b[bigEndian ? i : sizeof(T) - 1 - i]);
  *value = v;
}

// Splits value into sizeof(T) bytes in the same order as Load reads them.
template <typename T>
inline void Store(void* bytes, T value, bool bigEndian) {
  if (bytes == nullptr) return;
  uint8_t* b = static_cast<uint8_t*>(bytes);
  for (size_t i = 0; i < sizeof(T); ++i, value = static_cast<T>(value >> 8)) {
    b[bigEndian ? sizeof(T) - 1 - i : i] = static_cast<uint8_t>(value);
  }
}

}  // namespace byte_order_detail

inline void v3Load16BE(uint16_t* value, const void* bytes) { byte_order_detail::Load(value, bytes, true); }
inline void v3Store16BE(void* bytes, uint16_t value) { byte_order_detail::Store(bytes, value, true); }
inline void v3Load32BE(uint32_t* value, const void* bytes) { byte_order_detail::Load(value, bytes, true); }
inline void v3Store32BE(void* bytes, uint32_t value) { byte_order_detail::Store(bytes, value, true); }
inline void v3Load64BE(uint64_t* value, const void* bytes) { byte_order_detail::Load(value, bytes, true); }
inline void v3Store64BE(void* bytes, uint64_t value) { byte_order_detail::Store(bytes, value, true); }

inline void v3Load16LE(uint16_t* value, const void* bytes) { byte_order_detail::Load(value, bytes, false); }
inline void v3Store16LE(void* bytes, uint16_t value) { byte_order_detail::Store(bytes, value, false); }
inline void v3Load32LE(uint32_t* value, const void* bytes) { byte_order_detail::Load(value, bytes, false); }
inline void v3Store32LE(void* bytes, uint32_t value) { byte_order_detail::Store(bytes, value, false); }
inline void v3Load64LE(uint64_t* value, const void* bytes) { byte_order_detail::Load(value, bytes, false); }
inline void v3Store64LE(void* bytes, uint64_t value) { byte_order_detail::Store(bytes, value, false); }
