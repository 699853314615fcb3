#pragma once
// Checked memory operations and the heap allocator. Sizes are 64-bit; every memory operation refuses
// sizes of 2^32 or more instead of cutting them, and answers a null pointer with its failure result.
#include <cstdint>

// Allocator kinds: ordinary heap memory, and secure memory for keys and digest state. Secure memory
// is never provided; callers that ask for it fall back to ordinary memory.
inline constexpr uint32_t kMemOrdinary = 41;
inline constexpr uint32_t kMemSecure = 42;

// Largest size (exclusive) that the memory operations and the allocator accept: sizes are kept to
// 32 bits so that no caller's arithmetic on them can overflow.
inline constexpr uint64_t kMemSizeLimit = 1ULL << 32;

// Allocation granule: every block is rounded up to a whole multiple of this.
inline constexpr uint64_t kAllocGranule = 16;

// Copies n bytes; overlapping ranges are copied correctly. 0, also without copying when dst == src or
// n == 0. -1 for a null dst or src, or n >= kMemSizeLimit.
int v3MemCopy(void* dst, const void* src, uint64_t n);

// Fills n bytes with the low 8 bits of value. 0; -1 for a null dst or n >= kMemSizeLimit.
int v3MemSet(void* dst, uint64_t n, uint32_t value);

// Difference of the first differing bytes (read as 0 to 255), 0 when the n bytes are equal; zero
// bytes do not stop it. With a null argument or n = 0: 0 when a and b are the same pointer, else -1.
int v3MemCmp(const void* a, const void* b, uint64_t n);

// p + offset; null when p is null, offset >= kMemSizeLimit or the sum wraps around the address space.
void* v3PtrAdd(void* p, uint64_t offset);
const void* v3PtrAdd(const void* p, uint64_t offset);

// Zero-filled block of size rounded up to a multiple of kAllocGranule. Null for size 0, any kind but
// kMemOrdinary (kMemSecure included, silently), size >= kMemSizeLimit, or an exhausted heap.
void* v3Alloc(uint64_t size, uint32_t kind);

// Resizes block (null: a new block) to size rounded up to kAllocGranule, keeping its contents; added
// bytes are not zeroed. Size 0 with a block: the block is freed and the result is null. Kind
// kMemSecure: prints "Secure memory requested, but not available.\n" on standard output and gives
// null. Null also for size >= kMemSizeLimit or a failing heap; the old block then stays valid.
void* v3Realloc(void* block, uint64_t size, uint32_t kind);

// Releases a block from v3Alloc or v3Realloc; null is ignored. Always returns null, so that callers
// can write p = v3Free(p).
void* v3Free(void* block);

// Overwrites n bytes with zeros in a way the compiler may not drop, for state that held secrets and
// is about to be released. Nothing happens for a null p or n >= kMemSizeLimit.
void v3Wipe(void* p, uint64_t n);
