#include "base/file_save.h"

#include <cstring>
#include <string>

#include "base/file_backend.h"
#include "base/platform/threads.h"
#include "base/save_leftovers.h"

namespace {

// Size of the zero block written over discarded content and into the space probe.
constexpr uint64_t kZeroChunk = 65536;
// Longest path a save takes, with room for the temporary name's suffix within the system's limit.
constexpr size_t kSavePathMax = 4000;
// The probe file's name inside the directory it probes; one per directory, so that a probe cut short
// by a kill is replaced by the next one instead of piling up.
constexpr const char* kProbeFileName = ".space-probe";

const uint8_t kZeros[kZeroChunk] = {};

int codeOf(SysResult r) {
  switch (r) {
    case SysResult::kOk:
      return kFileOk;
    case SysResult::kNotFound:
    case SysResult::kNotDirectory:
      return kFileErrNotFound;
    case SysResult::kReadOnlyFs:
      return kFileErrReadOnlyFs;
    case SysResult::kInvalidName:
      return kFileErrPath;
    case SysResult::kAccessDenied:
      return kFileErrAccessDenied;
    case SysResult::kNoSpace:
      return kFileErrNoSpace;
    case SysResult::kIsDirectory:
      return kFileErrIsDirectory;
    case SysResult::kIoError:
      return kFileErrIo;
    case SysResult::kExists:
      return kFileErrExists;
    case SysResult::kNotRegularFile:
      return kFileErrNotRegular;
    default:
      return kFileErrSystem;
  }
}

SysResult writeZeros(FileBackend& b, int64_t fd, uint64_t count) {
  while (count > 0) {
    const uint64_t part = count < kZeroChunk ? count : kZeroChunk;
    uint64_t done = 0;
    SysResult r = b.Write(fd, kZeros, part, &done);
    if (r != SysResult::kOk) return r;
    count -= part;
  }
  return SysResult::kOk;
}

// Overwrites the whole file behind fd with zeros and flushes it; failures are ignored (the content is
// being discarded anyway).
void wipe(FileBackend& b, int64_t fd) {
  uint64_t length = 0;
  uint64_t links = 0;
  bool regular = false;
  if (b.Status(fd, &length, &links, &regular) != SysResult::kOk || !regular) return;
  if (b.Seek(fd, 0) != SysResult::kOk || writeZeros(b, fd, length) != SysResult::kOk) return;
  b.Sync(fd);
}

// Closes old, a descriptor of the content a rename replaced, after overwriting that content with
// zeros when no name links to it any more (a file with another hard link is still someone's data).
void wipeIfUnlinked(FileBackend& b, int64_t old) {
  uint64_t length = 0;
  uint64_t links = 0;
  bool regular = false;
  if (b.Status(old, &length, &links, &regular) == SysResult::kOk && links == 0) wipe(b, old);
  b.Close(old);
}

bool isRegular(FileBackend& b, int64_t fd) {
  uint64_t length = 0;
  uint64_t links = 0;
  bool regular = false;
  return b.Status(fd, &length, &links, &regular) == SysResult::kOk && regular;
}

// The directory part of path ("." when it has none).
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Overwrites path in place: data from offset 0, cut to size, flushed. A file that is missing, not a
// regular file, or linked under another name as well is refused with denied (the reason the atomic
// way was not possible).
int saveInPlace(FileBackend& b, const char* path, const void* data, uint64_t size, SysResult denied) {
  int64_t fd = -1;
  SysResult r = b.OpenExisting(path, &fd);
  if (r == SysResult::kNotFound) return codeOf(denied);
  if (r != SysResult::kOk) return codeOf(r);
  uint64_t length = 0;
  uint64_t links = 0;
  bool regular = false;
  r = b.Status(fd, &length, &links, &regular);
  if (r == SysResult::kOk && (!regular || links != 1)) r = denied;
  uint64_t done = 0;
  if (r == SysResult::kOk) r = b.Seek(fd, 0);
  if (r == SysResult::kOk) r = b.Write(fd, data, size, &done);
  if (r == SysResult::kOk) r = b.Cut(fd, size);
  if (r == SysResult::kOk) r = b.Sync(fd);
  SysResult closed = b.Close(fd);
  if (r == SysResult::kOk) r = closed;
  return codeOf(r);
}

int save(const char* path, const void* data, uint64_t size, bool allowInPlace, SaveMethod* method) {
  if (path == nullptr || path[0] == 0 || (data == nullptr && size > 0)) return kFileErrSystem;
  if (std::strlen(path) > kSavePathMax) return kFileErrPath;
  FileBackend& b = CurrentFileBackend();
  // One temporary name per process: saves within a process are serialised by their callers, and two
  // processes saving in the same directory never share a temporary file.
  const std::string temp = v3SaveTempName(path, SysGetPid());

  int64_t fd = -1;
  SysResult r = b.OpenFresh(temp.c_str(), &fd);
  if (r == SysResult::kAccessDenied && allowInPlace) {
    int code = saveInPlace(b, path, data, size, r);
    if (code == kFileOk && method != nullptr) *method = SaveMethod::kInPlace;
    return code;
  }
  if (r != SysResult::kOk) return codeOf(r);
  uint64_t done = 0;
  r = b.Write(fd, data, size, &done);
  if (r == SysResult::kOk) r = b.Sync(fd);
  if (r != SysResult::kOk) {
    wipe(b, fd);
    b.Close(fd);
    b.Remove(temp.c_str());
    return codeOf(r);
  }
  // Kept open across the rename, so that the replaced content can still be reached and wiped.
  int64_t old = -1;
  const SysResult existing = b.OpenExisting(path, &old);
  const bool haveOld = existing == SysResult::kOk;
  // A pipe, socket or device of that name is someone's: it is never replaced by a file.
  r = existing == SysResult::kNotRegularFile || (haveOld && !isRegular(b, old))
          ? SysResult::kNotRegularFile
          : b.Rename(temp.c_str(), path, true);
  if (r != SysResult::kOk) {
    if (haveOld) b.Close(old);
    wipe(b, fd);
    b.Close(fd);
    b.Remove(temp.c_str());
    return codeOf(r);
  }
  b.Close(fd);
  // Until the directory is flushed a power cut may bring the old name back.
  r = b.SyncDir(directoryOf(path).c_str());
  if (haveOld) wipeIfUnlinked(b, old);
  if (r == SysResult::kOk && method != nullptr) *method = SaveMethod::kReplaced;
  return codeOf(r);
}

}  // namespace

int v3FileReplace(const char* path, const void* data, uint64_t size) {
  return save(path, data, size, false, nullptr);
}

int v3FileSave(const char* path, const void* data, uint64_t size, SaveMethod* method) {
  return save(path, data, size, true, method);
}

int v3FileOverwrite(const char* path, const void* data, uint64_t size) {
  if (path == nullptr || path[0] == 0 || (data == nullptr && size > 0)) return kFileErrSystem;
  if (std::strlen(path) > kSavePathMax) return kFileErrPath;
  return saveInPlace(CurrentFileBackend(), path, data, size, SysResult::kAccessDenied);
}

int v3FileRenameOver(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || from[0] == 0 || to[0] == 0) return kFileErrSystem;
  FileBackend& b = CurrentFileBackend();
  // Kept open across the rename, so that the replaced content can still be reached and wiped; a
  // running executable cannot be opened for writing and is left alone.
  int64_t old = -1;
  const bool haveOld = b.OpenExisting(to, &old) == SysResult::kOk;
  SysResult r = b.Rename(from, to, true);
  if (haveOld) {
    if (r == SysResult::kOk) {
      wipeIfUnlinked(b, old);
    } else {
      b.Close(old);
    }
  }
  return codeOf(r);
}

int v3FileRenameKeeping(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return kFileErrSystem;
  FileBackend& b = CurrentFileBackend();
  SysResult r = b.Rename(from, to, false);
  if (r == SysResult::kOk) b.SyncDir(directoryOf(to).c_str());
  return codeOf(r);
}

int v3FileFlush(const char* path) {
  if (path == nullptr || path[0] == 0) return kFileErrSystem;
  FileBackend& b = CurrentFileBackend();
  int64_t fd = -1;
  SysResult r = b.OpenExisting(path, &fd);
  if (r != SysResult::kOk) return codeOf(r);
  r = b.Sync(fd);
  SysResult closed = b.Close(fd);
  if (r == SysResult::kOk) r = closed;
  if (r == SysResult::kOk) r = b.SyncDir(directoryOf(path).c_str());
  return codeOf(r);
}

int v3DirFlush(const char* dir) {
  if (dir == nullptr || dir[0] == 0) return kFileErrSystem;
  return codeOf(CurrentFileBackend().SyncDir(dir));
}

int v3DirProbeSpace(const char* dir, uint64_t bytes) {
  if (dir == nullptr || dir[0] == 0) return kFileErrSystem;
  std::string probe = dir;
  if (probe.back() != '/') probe += '/';
  probe += kProbeFileName;
  FileBackend& b = CurrentFileBackend();
  int64_t fd = -1;
  SysResult r = b.OpenFresh(probe.c_str(), &fd);
  if (r != SysResult::kOk) return codeOf(r);
  r = writeZeros(b, fd, bytes);
  if (r == SysResult::kOk) r = b.Sync(fd);
  SysResult closed = b.Close(fd);
  if (r == SysResult::kOk) r = closed;
  SysResult removed = b.Remove(probe.c_str());
  if (r == SysResult::kOk && removed != SysResult::kNotFound) r = removed;
  return codeOf(r);
}

const char* v3PathInTheWay(const char* path) {
  v3FileInfo info{};
  if (path == nullptr || v3FileGetInfo(&info, path) != kFileOk) return nullptr;
  switch (info.kind) {
    case kFileKindRegular:
      return nullptr;
    case kFileKindDirectory:
      return "a directory is in the way";
    case kFileKindFifo:
      return "a named pipe is in the way";
    case kFileKindSocket:
      return "a socket is in the way";
    case kFileKindCharDevice:
      return "a device is in the way";
    default:
      return "a special file is in the way";
  }
}

const char* v3FileErrorText(int code) {
  switch (code) {
    case kFileOk:
      return "no error";
    case kFileErrNoSpace:
      return "disk full";
    case kFileErrReadOnlyFs:
      return "read-only file system";
    case kFileErrAccessDenied:
      return "permission denied";
    case kFileErrIsDirectory:
      return "a directory is in the way";
    case kFileErrNotFound:
      return "no such file or directory";
    case kFileErrPath:
      return "path too long";
    case kFileErrIo:
      return "input/output error";
    case kFileErrExists:
      return "the name is taken";
    case kFileErrNotRegular:
      return "something other than a regular file is in the way";
    default:
      return "system error";
  }
}

int v3FileCodeOf(SysResult r) { return codeOf(r); }
