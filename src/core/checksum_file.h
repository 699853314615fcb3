#pragma once

// Keyed SHA-1 checksum over a stretch of a file, for checksummed core bundles: SHA-1 of a fixed
// leading key, the bytes, and a fixed trailing key. The result is a 32-byte v3Hash result.

#include <cstdint>

// Files are read in pieces of this size.
inline constexpr uint32_t kChecksumReadSize = 131072;

// Checksums *count bytes of path from start (an offset from the beginning of the file). A count of 0
// means the whole file: *count then receives the low 32 bits of its size. 0, or -1 (missing result or
// path, unreadable file, file shorter than asked: no result is written). Messages at level 6.
int ChecksumFile(uint8_t* result, const char* path, uint32_t start, uint32_t* count);
