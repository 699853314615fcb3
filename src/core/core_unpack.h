#pragma once

// Verifying and unpacking a downloaded core bundle into the core executable.

#include <cstdint>

// Verification modes of UnzipCore.
inline constexpr int kUnzipUnverified = 0;   // any value but 1 and 2: the payload starts at offset 0
inline constexpr int kUnzipChecksummed = 1;  // payload, then a 36-byte checksum trailer
inline constexpr int kUnzipSigned = 2;       // 512-byte header, payload, signature (trusted key)

// The checksum trailer: the ChecksumFile result (32 bytes) and 4 unexamined bytes.
inline constexpr uint64_t kChecksumTrailerSize = 36;
// Bundles are read and cores written in pieces of this size.
inline constexpr uint64_t kUnzipPieceSize = 131072;

// Verifies the bundle (mode 1 or 2), then decompresses the payload into a temporary file beside
// coreFile (its name with ".part" appended), makes that executable and renames it over coreFile.
// 0, or -1 after logging why; on every failure coreFile is left exactly as it was (or absent) and the
// temporary file is removed.
int UnzipCore(const char* bundleFile, const char* coreFile, int mode);

// 0 when the bundle's checksum trailer matches the checksum of everything before it, else -1.
int VerifyCoreChecksum(const char* bundleFile);
