/*
 * Forwards the file operations of a save to the system layer and picks the backend that carries
 * them out. Only Write adds logic of its own, looping until the whole count is written. One
 * process-wide pointer holds the installed replacement, shared by all threads; a save that keeps
 * the reference it fetched stays on that backend even when a scope begins or ends meanwhile.
 */
#include "base/file_backend.h"

#include <atomic>

#include "base/platform/file_replace.h"

namespace {

class SystemFileBackend : public FileBackend {
 public:
  SysResult OpenFresh(const char* path, int64_t* handle) override { return SysFileOpenFresh(path, handle); }
  SysResult OpenExisting(const char* path, int64_t* handle) override {
    return SysFileOpenExisting(path, handle);
  }
  SysResult Write(int64_t handle, const void* data, uint64_t count, uint64_t* done) override {
    *done = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The system layer reports a failure after some progress as that progress: ask again for the
    // rest, so that the condition (a full disk, say) is what comes back.
    while (*done < count) {
      // With count 10 and a first call that puts 6, the second asks for 4 bytes at offset 6; if
      // that fails, *done stays 6. A count of 0 never gets here, so data may then be null.
      uint64_t put = 0;
      SysResult r = SysFileWrite(handle, bytes + *done, count - *done, &put);
      *done += put;
      if (r != SysResult::kOk) return r;
      // Success without progress would repeat forever, so it ends as a failure.
      if (put == 0) return SysResult::kOther;
    }
    return SysResult::kOk;
  }
  SysResult Seek(int64_t handle, uint64_t offset) override { return SysFileSeek(handle, offset); }
  SysResult Cut(int64_t handle, uint64_t length) override { return SysFileCut(handle, length); }
  SysResult Sync(int64_t handle) override { return SysFileSync(handle); }
  SysResult Status(int64_t handle, uint64_t* length, uint64_t* links, bool* regular) override {
    return SysFileLinks(handle, length, links, regular);
  }
  SysResult Close(int64_t handle) override { return SysFileClose(handle); }
  SysResult Rename(const char* from, const char* to, bool replace) override {
    return SysPathRename(from, to, replace);
  }
  SysResult Remove(const char* path) override { return SysPathRemove(path); }
  SysResult SyncDir(const char* dir) override { return SysDirSync(dir); }
};

// Null stands for the real system.
std::atomic<FileBackend*> installed{nullptr};

}  // namespace

FileBackend& RealFileBackend() {
  // Never destroyed: threads may still be saving while the process ends.
  static SystemFileBackend* real = new SystemFileBackend();
  return *real;
}

FileBackend& CurrentFileBackend() {
  FileBackend* backend = installed.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : RealFileBackend();
}

// Scopes must end in reverse order of their creation, since each puts back the pointer it found.
ScopedFileBackend::ScopedFileBackend(FileBackend* backend)
    : previous_(installed.load(std::memory_order_acquire)) {
  installed.store(backend, std::memory_order_release);
}

ScopedFileBackend::~ScopedFileBackend() { installed.store(previous_, std::memory_order_release); }
