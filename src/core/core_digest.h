#pragma once

// The digest of a verified core, kept beside it ("QwkCore_a0.exe.digest") so that a core changed
// after its verified download (by itself, by another program, by a disk fault) is never run. The
// file holds "sha1 <40 hexadecimal digits> <size in bytes>" and a line feed.

#include <string>

// What the check of a core against its recorded digest found.
enum class CoreDigestVerdict {
  kMatches,  // the core is the one that was verified
  kDiffers,  // the core, or its digest file, is not what was recorded
  kAbsent,   // no digest recorded: a core installed before digests were kept
};

// The digest file of coreFile.
std::string CoreDigestPath(const char* coreFile);

// Records the digest of coreFile, just verified and unpacked, replacing any earlier one. 0, or the
// code of the file layer that failed.
int CoreDigestRecord(const char* coreFile);

// Checks coreFile against its recorded digest.
CoreDigestVerdict CoreDigestCheck(const char* coreFile);
