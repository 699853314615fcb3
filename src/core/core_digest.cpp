#include "core/core_digest.h"

#include <cstdio>
#include <cstring>

#include "base/file.h"
#include "base/file_save.h"
#include "core/hash.h"

namespace {

// Appended to the core's name.
constexpr char kDigestSuffix[] = ".digest";
// Bytes of SHA-1: the digest is a second-preimage check, which SHA-1 still withstands.
constexpr size_t kSha1Bytes = 20;
// The file's one line: "sha1 " + 40 digits + " " + up to 20 digits of size + line feed.
constexpr size_t kDigestLineMax = 5 + 2 * kSha1Bytes + 1 + 20 + 1;
// The core is read in pieces of this size.
constexpr uint64_t kDigestReadSize = 131072;

// "sha1 <hex> <size>\n" for the file at path, or "" when it cannot be read.
std::string DigestLine(const char* path) {
  v3File file{};
  if (v3FileOpen(&file, path, kFileRead, kFileLockNone) != 0) return "";
  v3Hash hash{};
  bool ok = v3HashBegin(&hash, v3HashSHA1) == 0;
  std::string piece(kDigestReadSize, '\0');
  uint64_t size = 0;
  while (ok) {
    uint64_t got = 0;
    if (v3FileRead(piece.data(), &got, &file, piece.size()) != 0) ok = false;
    if (!ok || got == 0) break;
    ok = v3HashUpdate(&hash, piece.data(), got) == 0;
    size += got;
  }
  v3FileClose(&file);
  uint8_t result[kHashResultSize] = {};
  if (v3HashFinal(result, &hash) != 0 || !ok) return "";
  char line[kDigestLineMax + 1];
  int at = std::snprintf(line, sizeof line, "sha1 ");
  for (size_t i = 0; i < kSha1Bytes; ++i) at += std::snprintf(line + at, sizeof line - at, "%02x", result[i]);
  std::snprintf(line + at, sizeof line - at, " %llu\n", static_cast<unsigned long long>(size));
  return line;
}

}  // namespace

std::string CoreDigestPath(const char* coreFile) { return std::string(coreFile) + kDigestSuffix; }

int CoreDigestRecord(const char* coreFile) {
  const std::string line = DigestLine(coreFile);
  if (line.empty()) return kFileErrSystem;
  return v3FileReplace(CoreDigestPath(coreFile).c_str(), line.data(), line.size());
}

CoreDigestVerdict CoreDigestCheck(const char* coreFile) {
  const std::string path = CoreDigestPath(coreFile);
  v3FileInfo info{};
  const int found = v3FileGetInfo(&info, path.c_str());
  if (found == kFileErrNotFound) return CoreDigestVerdict::kAbsent;
  if (found != 0) return CoreDigestVerdict::kDiffers;
  char recorded[kDigestLineMax + 1] = {};
  v3File file{};
  uint64_t got = 0;
  if (v3FileOpen(&file, path.c_str(), kFileRead, kFileLockNone) != 0) return CoreDigestVerdict::kDiffers;
  const int read = v3FileRead(recorded, &got, &file, kDigestLineMax);
  v3FileClose(&file);
  if (read != 0) return CoreDigestVerdict::kDiffers;
  const std::string now = DigestLine(coreFile);
  return !now.empty() && now == std::string(recorded, got) ? CoreDigestVerdict::kMatches
                                                           : CoreDigestVerdict::kDiffers;
}
