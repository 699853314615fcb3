/*
 * Puts argument checks in front of the C library's memory and heap calls. Copying, filling,
 * wiping, pointer arithmetic and allocation refuse sizes of 2^32 or more before they touch memory.
 * Blocks come straight from calloc or realloc with no header of their own, so v3Free can hand them
 * directly to free. The functions keep no state between calls.
 */
#include "base/memory.h"

#include <cstdlib>
#include <cstring>

#include "base/format.h"

namespace {

// Size rounded up to the granule; 0 when the rounding overflows.
uint64_t roundToGranule(uint64_t size) {
  // The division drops the remainder, and one granule is added back when there was one: 17 becomes
  // 16, then 32, while 32 stays 32. Near 2^64 the addition wraps to a smaller number, which the
  // last test turns into 0.
  uint64_t rounded = (size / kAllocGranule) * kAllocGranule;
  if (rounded != size) rounded += kAllocGranule;
  return rounded < size ? 0 : rounded;
}

}  // namespace

int v3MemCopy(void* dst, const void* src, uint64_t n) {
  if (dst == nullptr || src == nullptr || n >= kMemSizeLimit) return -1;
  if (dst == src || n == 0) return 0;
  std::memmove(dst, src, n);
  return 0;
}

int v3MemSet(void* dst, uint64_t n, uint32_t value) {
  if (dst == nullptr || n >= kMemSizeLimit) return -1;
  if (n > 0) std::memset(dst, static_cast<unsigned char>(value), n);
  return 0;
}

int v3MemCmp(const void* a, const void* b, uint64_t n) {
  if (a == nullptr || b == nullptr || n == 0) return a == b ? 0 : -1;
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (uint64_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

const void* v3PtrAdd(const void* p, uint64_t offset) {
  if (p == nullptr || offset >= kMemSizeLimit) return nullptr;
  // The sum is formed on unsigned integers, where wrapping is well defined and shows as a result
  // below base.
  uintptr_t base = reinterpret_cast<uintptr_t>(p);
  uintptr_t sum = base + static_cast<uintptr_t>(offset);
  if (sum < base) return nullptr;
  return reinterpret_cast<const void*>(sum);
}

void* v3PtrAdd(void* p, uint64_t offset) {
  return const_cast<void*>(v3PtrAdd(static_cast<const void*>(p), offset));
}

void* v3Alloc(uint64_t size, uint32_t kind) {
  if (size == 0 || kind != kMemOrdinary || size >= kMemSizeLimit) return nullptr;
  uint64_t rounded = roundToGranule(size);
  if (rounded == 0) return nullptr;
  return std::calloc(1, rounded);
}

void* v3Realloc(void* block, uint64_t size, uint32_t kind) {
  // Size 0 is tested before the kind, so a kMemSecure request for 0 bytes still frees the block
  // and prints nothing.
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  if (kind == kMemSecure) {
    v3Printf("Secure memory requested, but not available.\n");
    return nullptr;
  }
  if (size >= kMemSizeLimit) return nullptr;
  return std::realloc(block, roundToGranule(size));
}

void* v3Free(void* block) {
  std::free(block);
  return nullptr;
}

void v3Wipe(void* p, uint64_t n) {
  if (p == nullptr || n >= kMemSizeLimit) return;
  std::memset(p, 0, n);
  // The empty statement claims to read the zeroed memory, so the stores cannot be dropped as dead,
  // even right before a free or at the end of the caller's frame.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
