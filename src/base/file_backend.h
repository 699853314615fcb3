#pragma once
// The replaceable layer under the whole-file saves (base/file_save.h): the few file operations a save,
// an in-place save and a space probe are made of. The real system is the default; tests install a
// FaultFileBackend (base/fault_file_backend.h) to fail an operation with a chosen condition or to cut
// the power at a chosen point of a save, without a full disk or a mount.
#include <cstdint>

#include "base/platform/file_system.h"

class FileBackend {
 public:
  virtual ~FileBackend() = default;
  // Opens path for writing: a new owner-only file, or an existing one emptied; never through a
  // symbolic link.
  virtual SysResult OpenFresh(const char* path, int64_t* handle) = 0;
  // Opens an existing file for writing, content untouched; never through a symbolic link.
  virtual SysResult OpenExisting(const char* path, int64_t* handle) = 0;
  // Writes count bytes at the position; *done is what was written before a failure.
  virtual SysResult Write(int64_t handle, const void* data, uint64_t count, uint64_t* done) = 0;
  virtual SysResult Seek(int64_t handle, uint64_t offset) = 0;
  virtual SysResult Cut(int64_t handle, uint64_t length) = 0;
  // Pushes the file's written content to the storage device.
  virtual SysResult Sync(int64_t handle) = 0;
  // The file's length, the number of names linking to it, whether it is a regular file.
  virtual SysResult Status(int64_t handle, uint64_t* length, uint64_t* links, bool* regular) = 0;
  virtual SysResult Close(int64_t handle) = 0;
  // Renames; with replace an existing to is replaced in one step, without it kExists.
  virtual SysResult Rename(const char* from, const char* to, bool replace) = 0;
  virtual SysResult Remove(const char* path) = 0;
  // Pushes the entries of directory dir (creations, renames, removals) to the storage device.
  virtual SysResult SyncDir(const char* dir) = 0;
};

// The code of base/file.h or base/file_save.h that stands for a system condition (kFileErrSystem
// for one without a code of its own), so that callers can give v3FileErrorText's reason.
int v3FileCodeOf(SysResult r);

// The real system unless a test replaced it.
FileBackend& CurrentFileBackend();
// The real system's backend, whatever is installed.
FileBackend& RealFileBackend();

// Replaces the current backend for a scope and restores the previous one afterwards (tests). The
// caller keeps backend alive for the scope.
class ScopedFileBackend {
 public:
  explicit ScopedFileBackend(FileBackend* backend);
  ~ScopedFileBackend();
  ScopedFileBackend(const ScopedFileBackend&) = delete;
  ScopedFileBackend& operator=(const ScopedFileBackend&) = delete;

 private:
  FileBackend* previous_;
};
