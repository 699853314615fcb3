#pragma once
// The file layer: one small validating interface to files. Every file is binary (no newline
// translation); content about to be discarded (a truncating open, a truncate, a delete) is first
// overwritten with zeros, but only that of a regular file with no other name: a wipe never goes
// through a symbolic link, nor into a file that another hard link still names. No operation prints
// anything; all report failure as a negative code.
#include <cstdint>

#include "base/v3_time.h"

// Longest path, in characters, after normalisation (256 bytes with the terminator).
inline constexpr uint64_t kPathMaxLength = 255;
// Size of every path buffer of the layer (name fields, normalised paths).
inline constexpr uint64_t kPathBufferSize = kPathMaxLength + 1;
// Largest single transfer or offset (exclusive): counts are kept to 31 bits, what the system's
// transfer calls take in one go on every platform.
inline constexpr uint64_t kFileTransferLimit = 1ULL << 31;

// Mode flags of v3FileOpen (a bit set; 128 and above are refused).
inline constexpr uint32_t kFileProbe = 0x01;     // only test that the path exists; nothing is opened
inline constexpr uint32_t kFileRead = 0x02;      // read
inline constexpr uint32_t kFileWrite = 0x04;     // write
inline constexpr uint32_t kFileAppend = 0x08;    // every write goes to the end; seeking is refused
inline constexpr uint32_t kFileCreate = 0x10;    // create when missing, readable by the owner only
inline constexpr uint32_t kFileTruncate = 0x20;  // cut to length 0 after opening (needs kFileWrite)
inline constexpr uint32_t kFileFlush = 0x40;     // flush every buffered output stream after each write
// The combinations callers use.
inline constexpr uint32_t kFileReplace = kFileWrite | kFileCreate | kFileTruncate;  // 0x34
inline constexpr uint32_t kFileWipeMode = kFileWrite | kFileFlush;                  // 0x44, delete only

// Lock modes (recorded in the object only; no system lock is taken). Shared is refused with write.
inline constexpr uint32_t kFileLockNone = 0;
inline constexpr uint32_t kFileLockShared = 1;
inline constexpr uint32_t kFileLockExclusive = 2;

// Result codes of the file and directory layer.
inline constexpr int kFileOk = 0;
inline constexpr int kFileErrSystem = -1;      // system failure, access denied; seek in append mode
inline constexpr int kFileErrNotFound = -2;    // null object, no such file, other transfer failure
inline constexpr int kFileErrReadOnlyFs = -4;  // read-only file system (open)
inline constexpr int kDirErrCreate = -5;       // directory creation failed
inline constexpr int kDirErrMode = -7;         // bad directory mode
inline constexpr int kDirErrOpen = -8;         // directory object already open
inline constexpr int kDirErrPath = -9;         // directory path too long or not normalisable
inline constexpr int kFileErrNotOpen = -10;    // object not open (for open: already open)
inline constexpr int kFileErrCount = -11;      // count or offset >= kFileTransferLimit; seek failed
inline constexpr int kFileErrPath = -12;       // path too long
inline constexpr int kFileErrMode = -13;       // bad mode flags or lock mode
inline constexpr int kFileErrPosition = -15;   // position query failed
inline constexpr int kFileErrLength = -16;     // length query failed
inline constexpr int kFileErrArgument = -18;   // null file, null out count (or null buffer)

// The file object. Fill it with zeros before its first open; an open object is refused by open.
struct v3File {
  char name[kPathBufferSize];  // the path as the caller gave it
  uint64_t position;           // last known position (set by open and seek)
  uint64_t size;               // last known length (set by open and truncate)
  int64_t handle;              // the system's descriptor
  uint32_t open;               // 1 while open
  uint32_t flags;              // mode flags given to the open
  uint32_t lock;               // lock mode given to the open; 0 after close
};

// File kinds and permission weights of v3FileInfo.
inline constexpr uint32_t kFileKindRegular = 1;
inline constexpr uint32_t kFileKindDirectory = 2;
inline constexpr uint32_t kFileKindCharDevice = 3;
inline constexpr uint32_t kFileKindOther = 4;  // a block device or another special file
inline constexpr uint32_t kFileKindFifo = 5;   // a named pipe
inline constexpr uint32_t kFileKindSocket = 6;
inline constexpr uint32_t kFilePermRead = 1;   // owner may read
inline constexpr uint32_t kFilePermWrite = 6;  // owner may write
inline constexpr uint32_t kFilePermExec = 8;   // owner may execute

struct v3FileInfo {
  uint64_t size;         // length in bytes
  uint32_t kind;         // kFileKind...
  uint32_t permissions;  // sum of the kFilePerm... weights that apply, 0 to 15
  v3Time modified;       // last modification, whole seconds
  v3Time changed;        // last status change, whole seconds
  v3Time accessed;       // last access, whole seconds
};

// Opens file on path. flags: the kFile... bits; lock: 0 to 3. In probe mode only asks whether path
// exists: 0 when it does, -2 when not, -1 on other failures; the object stays closed. Codes: -2 null
// file, -10 already open, -13 bad flags or lock, -12 path too long, -2 missing file, -4 read-only
// file system, -1 other failures (access denied included). Files it creates get owner-only access and
// are not inherited by child processes. An open with kFileTruncate does not follow a symbolic link:
// on one it fails with -1.
int v3FileOpen(v3File* file, const char* path, uint32_t flags, uint32_t lock);

// Reads up to count bytes; *outCount (first set to 0) gets the number read, 0 at end of file. A short
// read is success. -18 null file or outCount (or null buffer with count > 0), -11 count >= 2^31,
// -10 not open, -1 access denied, -2 other failures.
int v3FileRead(void* buffer, uint64_t* outCount, v3File* file, uint64_t count);

// Writes count bytes; *outCount (first set to 0) gets the number written. Codes as v3FileRead. With
// kFileFlush every successful write is followed by flushing all buffered output streams.
int v3FileWrite(v3File* file, uint64_t* outCount, const void* buffer, uint64_t count);

// Moves to an absolute offset. -2 null, -10 not open, -1 in append mode, -11 offset >= 2^31 or failure.
int v3FileSeek(v3File* file, uint64_t offset);

// The open file's current length from the system. -2 null file or outSize, -10 not open, -16 failure.
int v3FileGetSize(uint64_t* outSize, v3File* file);

// Closes; the object may then be opened again. -2 null or close failed (the object stays open), -10
// not open.
int v3FileClose(v3File* file);

// Overwrites the file's whole content with zeros, then removes it. A symbolic link is removed itself
// and a file with other names loses this name only, both without the overwrite. 0 also when the file
// is missing. -12 path too long, -1 removal failed, -4 read-only file system, -1 other failures.
int v3FileDelete(const char* path);

// Fills *info for path. -1 null info or path, -12 path too long, -2 missing path, -1 other failures.
int v3FileGetInfo(v3FileInfo* info, const char* path);

// Gives the owner execute permission on the file at path (core executables are written through this
// layer, which creates files without it). 0; -12 path too long, -2 missing, -1 other failures.
int v3FileMakeExecutable(const char* path);

// Internal operations of the file layer, declared for its tests.
//
// Normalises path into out (kPathBufferSize bytes): with a '|' in its first 255 characters, the path
// (at most 255 characters) is copied without any '|'; otherwise it is copied whole and must be shorter
// than 256 characters. '/' becomes the native separator. 0 or -1 (out unchanged).
int v3PathNormalize(char* out, const char* path);
// Overwrites the open file from offset to its end with zeros. 0; -16 length query failed, or the code
// of the seek to offset.
int v3FileWipe(v3File* file, uint64_t offset);
// Zero-overwrites from length to the end, cuts the file to length and seeks there. 0; -1 when the cut
// is refused (bad descriptor, access denied).
int v3FileTruncate(v3File* file, uint64_t length);
