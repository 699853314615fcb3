#include "core/core_unpack.h"

#include "base/byte_buffer.h"
#include "base/byte_order.h"
#include "base/encoder.h"
#include "base/file.h"
#include "base/file_save.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/strings.h"
#include "core/checksum_file.h"
#include "core/core_bundle.h"
#include "core/hash.h"
#include "log/log.h"

namespace {

// Appended to the core's name for the file an unpack writes before it becomes the core.
constexpr char kUnpackSuffix[] = ".part";

// How many bytes of the open bundle, from its current position, are the compressed core: the
// header's L for a signed bundle (positioned after the header), everything before the trailer for a
// checksummed one, the whole file otherwise. 0 or -1.
int PayloadExtent(v3File* bundle, int mode, uint64_t* extent) {
  uint64_t size = 0;
  if (v3FileGetSize(&size, bundle) != 0) return -1;
  if (mode == 2) {
    uint8_t header[kBundleHeaderSize];
    uint64_t got = 0;
    if (v3FileRead(header, &got, bundle, kBundleHeaderSize) != 0 || got != kBundleHeaderSize) return -1;
    v3Load64BE(extent, header + kBundleOffsetPayloadLength);
    return v3FileSeek(bundle, kBundleHeaderSize) == 0 ? 0 : -1;
  }
  if (mode == 1) {
    *extent = size >= kChecksumTrailerSize ? size - kChecksumTrailerSize : 0;
    return 0;
  }
  *extent = size;
  return 0;
}

// Feeds extent bytes of the bundle to the decoder; a read that fails or ends early ends the input.
int Decompress(ByteBuffer* out, v3Encoder* encoder, v3File* bundle, uint64_t extent, uint8_t* piece) {
  uint64_t remaining = extent;
  while (remaining > 0) {
    uint64_t want = remaining < kUnzipPieceSize ? remaining : kUnzipPieceSize;
    uint64_t got = 0;
    if (v3FileRead(piece, &got, bundle, want) != 0 || got == 0) break;
    if (v3Decompress(out, encoder, piece, got) != 0) return -1;
    remaining -= got;
  }
  return 0;
}

// Writes the decompressed core in pieces straight from the buffer, which holds it contiguously.
int WriteCore(ByteBuffer* out, v3File* core, const char* coreFile) {
  const uint8_t* data = v3BufferBytes(out);
  uint64_t size = v3BufferLength(out);
  for (uint64_t at = 0; at < size;) {
    uint64_t n = size - at < kUnzipPieceSize ? size - at : kUnzipPieceSize;
    uint64_t written = 0;
    if (v3FileWrite(core, &written, data + at, n) != 0 || written != n) {
      LogLevel(3, "Error writing %u bytes to output file\n", static_cast<uint32_t>(n));
      return -1;
    }
    at += n;
  }
  LogLevel(3, "Decompressed %s (%u bytes) successfully\n", coreFile, static_cast<uint32_t>(size));
  return 0;
}

// Steps after verification: open the bundle and the temporary file, decompress, write the core
// into the temporary file. Messages name the core file, whatever file is written.
int Unpack(const char* bundleFile, const char* tempFile, const char* coreFile, int mode) {
  v3File bundle{};
  if (v3FileOpen(&bundle, bundleFile, kFileRead, kFileLockNone) != 0) {
    LogLevel(3, "- Couldn't open file %s \n", bundleFile);
    return -1;
  }
  uint64_t extent = 0;
  if (PayloadExtent(&bundle, mode, &extent) != 0) {
    LogLevel(3, "- Couldn't open file %s \n", bundleFile);
    v3FileClose(&bundle);
    return -1;
  }
  v3File core{};
  if (v3FileOpen(&core, tempFile, kFileReplace, kFileLockNone) != 0) {
    LogLevel(3, "- Couldn't open file %s \n", coreFile);
    v3FileClose(&bundle);
    return -1;
  }
  uint8_t* piece = static_cast<uint8_t*>(v3Alloc(kUnzipPieceSize, kMemOrdinary));
  ByteBuffer out{};
  v3Encoder encoder{};
  int rc = -1;
  if (piece == nullptr) {
    LogLevel(3, "UnzipCore: Couldn't v3DecompressInit\n");
  } else if (v3DecompressInit(&out, &encoder, kBzip2Method, kDecode, 0, nullptr) != 0) {
    LogLevel(3, "UnzipCore: Couldn't v3DecompressInit\n");
  } else if (Decompress(&out, &encoder, &bundle, extent, piece) != 0) {
    LogLevel(3, "UnzipCore: Couldn't v3Decompress\n");
    v3DecompressEnd(&out, &encoder);
  } else if (v3DecompressEnd(&out, &encoder) != 0) {
    LogLevel(3, "UnzipCore: Couldn't v3DecompressEnd\n");
    v3DecompressEnd(&out, &encoder);
  } else {
    rc = WriteCore(&out, &core, coreFile);
  }
  v3FileClose(&bundle);
  if (v3FileClose(&core) != 0) rc = -1;
  v3BufferFree(&out);
  v3Free(piece);
  return rc;
}

}  // namespace

int UnzipCore(const char* bundleFile, const char* coreFile, int mode) {
  if (bundleFile == nullptr || coreFile == nullptr) return -1;
  LogLevel(3, "Verifying core %s...\n", bundleFile);
  if (mode == kUnzipChecksummed) {
    if (VerifyCoreChecksum(bundleFile) != 0) {
      LogLevel(3, "Failed to verify core checksum\n\n");
      return -1;
    }
    LogLevel(3, "\n");
  } else if (mode == kUnzipSigned) {
    if (VerifyCoreBundle(bundleFile) != 0) {
      LogLevel(3, "Failed to verify core\n");
      return -1;
    }
    LogLevel(3, "\n");
  }
  LogLevel(3, "Trying to unzip core %s\n", coreFile);
  // The core is written beside its final name and takes that name only when whole and runnable,
  // so that a failed or interrupted unpack never leaves a partial core that the next pass would run.
  char tempFile[kPathBufferSize];
  if (v3StrLen(coreFile) + v3StrLen(kUnpackSuffix) > kPathMaxLength) {
    LogLevel(3, "- Couldn't open file %s \n", coreFile);
    return -1;
  }
  v3Format(tempFile, sizeof tempFile, "%.*s%.*s", static_cast<int>(kPathMaxLength), coreFile,
           static_cast<int>(sizeof kUnpackSuffix), kUnpackSuffix);
  if (Unpack(bundleFile, tempFile, coreFile, mode) != 0) {
    v3FileDelete(tempFile);
    return -1;
  }
  // Files of the file layer are created without execute permission; a core must be runnable. Its
  // content reaches the device before it takes the core's name, and the name after.
  if (v3FileMakeExecutable(tempFile) != 0 || v3FileFlush(tempFile) != 0 ||
      v3FileRenameOver(tempFile, coreFile) != 0) {
    LogLevel(3, "- Couldn't open file %s \n", coreFile);
    v3FileDelete(tempFile);
    return -1;
  }
  v3FileFlush(coreFile);
  return 0;
}

int VerifyCoreChecksum(const char* bundleFile) {
  if (bundleFile == nullptr) return -1;
  v3FileInfo info{};
  if (v3FileGetInfo(&info, bundleFile) != 0 || info.size == 0 || info.size < kChecksumTrailerSize) {
    LogLevel(5, "- Couldn't get size info for core file: %.256s\n", bundleFile);
    return -1;
  }
  uint8_t computed[kHashResultSize];
  uint32_t count = static_cast<uint32_t>(info.size - kChecksumTrailerSize);
  // A count of 0 would make ChecksumFile take the whole file; an empty payload is no core.
  if (count == 0 || ChecksumFile(computed, bundleFile, 0, &count) != 0) return -1;
  v3File file{};
  if (v3FileOpen(&file, bundleFile, kFileRead, kFileLockNone) != 0) return -1;
  uint8_t stored[kHashResultSize] = {};
  uint64_t got = 0;
  int rc = v3FileSeek(&file, info.size - kChecksumTrailerSize) == 0 &&
                   v3FileRead(stored, &got, &file, kHashResultSize) == 0 && got == kHashResultSize
               ? 0
               : -1;
  v3FileClose(&file);
  if (rc != 0) return -1;
  return v3HashEqual(stored, computed) == 1 ? 0 : -1;
}
