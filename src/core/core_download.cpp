/*
 * Turns a core number and a server-supplied location into a host, path and local file name, then
 * fetches, verifies and installs that core. DownloadCore runs its steps in a fixed order, each
 * only if the one before succeeded: download, unpack with signature check, record the digest. A
 * failure at any step returns -1 and leaves the bundle file, if there is one, in place.
 */
#include "core/core_download.h"

#include <cstdio>
#include <cstring>

#include "base/file.h"
#include "base/file_save.h"
#include "base/visible_text.h"
#include "core/core_digest.h"
#include "core/core_unpack.h"
#include "log/log.h"
#include "net/internet_transport.h"
#include "net/request_path.h"

void CoreDownloadTargetFor(CoreDownloadTarget* target, uint32_t coreNumber, const char* location,
                           uint8_t flags) {
  if (target == nullptr) return;
  *target = CoreDownloadTarget{};
  // The number is written in lowercase hexadecimal: core 160 gives "Core_a0.qwk".
  std::snprintf(target->bundleName, sizeof(target->bundleName), "Core_%x.qwk", coreNumber);
  if (location == nullptr) location = "";
  const char* slash = std::strchr(location, '/');
  size_t hostLength = slash != nullptr ? static_cast<size_t>(slash - location) : std::strlen(location);
  // The cut leaves room for the terminator, which memcpy does not write; it comes from the zeroed
  // target.
  if (hostLength > kCoreHostMax) hostLength = kCoreHostMax;
  std::memcpy(target->host, location, hostLength);
  const char* path = slash != nullptr ? slash : "";
  if ((flags & kCoreFlagNamedFile) != 0) {
    // With core 0xa0, "/cores/Core_78.bin" becomes "/cores/Core_a0.qwk". Without "Core_" in the
    // path, the bundle name is appended directly, with no slash between.
    const char* named = std::strstr(path, "Core_");
    size_t keep = named != nullptr ? static_cast<size_t>(named - path) : std::strlen(path);
    std::snprintf(target->path, sizeof(target->path), "%.*s%s", static_cast<int>(keep), path,
                  target->bundleName);
  } else {
    std::snprintf(target->path, sizeof(target->path), "%s/%s", path, target->bundleName);
  }
}

int DownloadCore(uint32_t coreNumber, const char* coreFile, const char* location, uint8_t flags) {
  if (coreFile == nullptr || location == nullptr) return -1;
  LogLevel(3, "+ Downloading new core: %s\n", coreFile);
  CoreDownloadTarget target{};
  // Doubles as the failure flag and the verb in the final message; null means that every step
  // succeeded.
  const char* failed = nullptr;
  if (HoldsControlByte(location)) {
    // The location comes from the server; a control character in it could add lines to the
    // request, and to the log.
    LogLevel(3, "- Error: Core location holds a control character; nothing sent\n");
    failed = "download";
  } else {
    CoreDownloadTargetFor(&target, coreNumber, location, flags);
    LogLevel(6, "Downloading core (%s from %s)\n", v3VisibleText(target.path).c_str(),
             v3VisibleText(target.host).c_str());
    if (DownloadFile(target.host, target.path, target.bundleName) != 0) {
      failed = "download";
    } else if (UnzipCore(target.bundleName, coreFile, kUnzipSigned) != 0) {
      failed = "extract";
    } else if (const int recorded = CoreDigestRecord(coreFile); recorded != 0) {
      // A core without the digest of its verification would never be run; the next try starts over.
      LogLevel(3, "- Error: Could not record the digest of %s (%s)\n", coreFile, v3FileErrorText(recorded));
      // By now the unpack has already put the new core under this name, so it has to be removed
      // here.
      v3FileDelete(coreFile);
      failed = "extract";
    }
  }
  if (failed != nullptr) {
    LogLevel(3, "+ Error: Could not %s core\n", failed);
    return -1;
  }
  LogLevel(3, "+ Core successfully engaged\n");
  v3FileDelete(target.bundleName);
  return 0;
}
