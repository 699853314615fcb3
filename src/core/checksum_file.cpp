/*
 * Computes a SHA-1 over a stretch of a file, framed by two fixed eight-byte keys. ChecksumFile
 * settles the byte count, opens and positions the file, and hands it to Checksum, which reads from
 * that position, so the seek must come first. The caller's result is written only when every byte
 * asked for was hashed.
 */
#include "core/checksum_file.h"

#include "base/file.h"
#include "base/memory.h"
#include "core/hash.h"
#include "log/log.h"

namespace {

// The keys around the checksummed bytes: fixed, the same wherever core files are checksummed.
constexpr uint8_t kLeadingKey[8] = {0x51, 0x57, 0x4B, 0x2D, 0x63, 0x6F, 0x72, 0x65};
constexpr uint8_t kTrailingKey[8] = {0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15};

int Checksum(uint8_t* result, v3File* file, const char* path, uint32_t count) {
  uint8_t* buffer = static_cast<uint8_t*>(v3Alloc(kChecksumReadSize, kMemOrdinary));
  if (buffer == nullptr) {
    LogLevel(6, "- Checksum Memory allocation error\n");
    return -1;
  }
  v3Hash hash{};
  if (v3HashBegin(&hash, v3HashSHA1) != 0) {
    LogLevel(6, "- Hashbegin failed on file %.256s\n", path);
    v3Free(buffer);
    return -1;
  }
  int rc = v3HashUpdate(&hash, kLeadingKey, sizeof(kLeadingKey));
  uint32_t remaining = count;
  while (rc == 0 && remaining > 0) {
    // A count of 300000 is asked for as 131072, 131072 and 37856 bytes; a shorter read is accepted
    // and the loop asks again for what is left.
    uint64_t want = remaining < kChecksumReadSize ? remaining : kChecksumReadSize;
    uint64_t got = 0;
    if (v3FileRead(buffer, &got, file, want) != 0 || got == 0) {
      LogLevel(6, "Premature end of file when checksumming (bytestodo = %u)\n", remaining);
      rc = -1;
      break;
    }
    if (v3HashUpdate(&hash, buffer, got) != 0) {
      LogLevel(6, "Hash failed\n");
      rc = -1;
      break;
    }
    remaining -= static_cast<uint32_t>(got);
  }
  if (rc == 0) rc = v3HashUpdate(&hash, kTrailingKey, sizeof(kTrailingKey));
  uint8_t scratch[kHashResultSize];
  // The hash is finished even after a failure, but then into scratch, so that the caller's result
  // stays untouched.
  int final = v3HashFinal(rc == 0 ? result : scratch, &hash);
  v3Free(buffer);
  return rc != 0 ? -1 : final;
}

}  // namespace

int ChecksumFile(uint8_t* result, const char* path, uint32_t start, uint32_t* count) {
  if (result == nullptr || path == nullptr || count == nullptr) return -1;
  // The size is stored through count before the file is opened, so the caller sees it even if a
  // later step fails.
  if (*count == 0) {
    v3FileInfo info{};
    if (v3FileGetInfo(&info, path) != 0) {
      LogLevel(6, "- Couldn't get info for file %.256s\n", path);
      return -1;
    }
    *count = static_cast<uint32_t>(info.size);
  }
  v3File file{};
  if (v3FileOpen(&file, path, kFileRead, kFileLockNone) != 0) {
    LogLevel(6, "- Couldn't open file %.256s for checksum\n", path);
    return -1;
  }
  int rc = 0;
  if (start != 0 && v3FileSeek(&file, start) != 0) rc = -1;
  if (rc == 0) rc = Checksum(result, &file, path, *count);
  v3FileClose(&file);
  return rc;
}
