#pragma once
// The system calls behind the file and directory layer. Each gives a SysResult that names the
// condition the portable layer maps onto its own codes; EINTR is retried here.
#include <cstdint>

enum class SysResult {
  kOk,
  kNotFound,        // the path or one of its parents does not exist
  kAccessDenied,    // permissions
  kReadOnlyFs,      // the file system is mounted read-only
  kInvalidName,     // the name is too long or malformed for the system
  kNotDirectory,    // a directory was expected
  kExists,          // the path exists already
  kBadHandle,       // the descriptor is not valid for the operation
  kNoSpace,         // the device (or the user's quota) is full
  kIsDirectory,     // a file was expected where a directory is
  kIoError,         // the device reported an input/output error
  kNotRegularFile,  // a regular file was expected where a FIFO, a device or a socket is
  kOther,
};

// The system's path separator, which normalised paths use.
inline constexpr char kSysPathSeparator = '/';

// The condition an errno value of a failed file call names.
SysResult SysResultFromErrno(int error);

enum class SysAccess { kReadOnly, kWriteOnly, kReadWrite };

// Opens path in binary mode, not inherited by child processes; create makes a missing file readable
// and writable by the owner only. Without followLinks a path that is a symbolic link is not opened
// (kInvalidName).
SysResult SysFileOpen(const char* path, SysAccess access, bool append, bool create, int64_t* handle,
                      bool followLinks = true);
// One read of up to count bytes; *done is 0 at end of file.
SysResult SysFileRead(int64_t handle, void* buffer, uint64_t count, uint64_t* done);
// Writes count bytes, continuing after partial writes; a failure after some progress reports the
// progress as success.
SysResult SysFileWrite(int64_t handle, const void* buffer, uint64_t count, uint64_t* done);
SysResult SysFileSeek(int64_t handle, uint64_t offset);
SysResult SysFileTell(int64_t handle, uint64_t* position);
SysResult SysFileLength(int64_t handle, uint64_t* length);
SysResult SysFileCut(int64_t handle, uint64_t length);
// Pushes written data to the storage device.
SysResult SysFileSync(int64_t handle);
SysResult SysFileClose(int64_t handle);

struct SysPathStatus {
  uint64_t size;
  uint32_t kind;  // kFileKind... of base/file.h
  bool ownerRead;
  bool ownerWrite;
  bool ownerExecute;
  int64_t modifiedUnix;  // whole seconds since 1970-01-01 UTC
  int64_t changedUnix;
  int64_t accessedUnix;
};

SysResult SysPathStat(const char* path, SysPathStatus* status);
// The status of the name relative to the open directory dir (base/platform/dir_reader.h), links
// followed.
SysResult SysStatAt(int64_t dir, const char* name, SysPathStatus* status);
// True when path itself is a symbolic link (whether or not it leads anywhere).
bool SysPathIsSymbolicLink(const char* path);
SysResult SysPathRemove(const char* path);
SysResult SysPathMakeOwnerExecutable(const char* path);

// Creates one directory level (its parent must exist).
SysResult SysDirMake(const char* path);
// Starts a listing of a directory: its handle and the name of its first entry (cut to entrySize - 1).
SysResult SysDirOpen(const char* path, int64_t* handle, char* firstEntry, uint64_t entrySize);
void SysDirClose(int64_t handle);
