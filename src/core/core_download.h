#pragma once

#include <cstdint>

// Fetches the signed bundle of core `coreNumber` from `location` (host, "/", path; flag bit 0x10:
// the path already names a "Core_" file to be replaced), verifies its signature and unpacks it into
// coreFile. 0 when the core is ready to run, -1 otherwise (the caller retries after a wait).
int DownloadCore(uint32_t coreNumber, const char* coreFile, const char* location, uint8_t flags);
