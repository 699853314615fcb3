#pragma once

#include <cstdint>

// Longest host part of a core location; a longer one is cut.
inline constexpr uint64_t kCoreHostMax = 128;
// Longest download path; a longer one is cut.
inline constexpr uint64_t kCorePathMax = 299;
// Location flag: the location's path already ends in a "Core_" file name, replaced by the bundle's.
inline constexpr uint8_t kCoreFlagNamedFile = 0x10;

// Where a core bundle comes from: host ("host" or "host:port"), path on it, local bundle name.
struct CoreDownloadTarget {
  char host[kCoreHostMax + 1];
  char path[kCorePathMax + 1];
  char bundleName[32];  // "Core_%x.qwk"
};

// Splits the location (host, "/", path) and derives the bundle name and download path: without flag
// 0x10 "<path>/Core_<n>.qwk"; with it the path cut at its first "Core_" followed by the bundle name.
void CoreDownloadTargetFor(CoreDownloadTarget* target, uint32_t coreNumber, const char* location,
                           uint8_t flags);

// Fetches the signed bundle of core `coreNumber` from `location` (host, "/", path; flag bit 0x10:
// the path already names a "Core_" file to be replaced) into "Core_<n>.qwk" in the current
// directory, verifies its signature against the trusted key and unpacks it into coreFile, which is
// then executable, and records its digest beside it (core/core_digest.h). The bundle is deleted on
// success. 0 when the core is ready to run, -1 otherwise
// (the caller retries after a wait); a bundle that fails verification leaves coreFile untouched.
int DownloadCore(uint32_t coreNumber, const char* coreFile, const char* location, uint8_t flags);
