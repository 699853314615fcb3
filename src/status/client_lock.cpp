#include "status/client_lock.h"

#include <cinttypes>
#include <cstdio>

#include "base/file_backend.h"
#include "base/platform/dir_reader.h"
#include "base/platform/record_lock.h"
#include "base/thread.h"

namespace {

// Room for a process id in decimal and its line end.
constexpr size_t kPidTextSize = 24;

// Whether a process holds a lock on the file name in the current directory, and its id (0 when the
// system cannot name it). false also when it cannot be asked.
bool heldHere(const char* name, int64_t* holder) {
  int64_t dir = -1;
  if (SysDirReaderOpen(".", &dir) != SysResult::kOk) return false;
  bool held = false;
  int64_t pid = 0;
  const bool asked = SysLockHolderAt(dir, name, &held, &pid) == SysResult::kOk;
  SysDirReaderClose(dir);
  if (holder != nullptr) *holder = pid > 0 ? pid : 0;
  return asked && held;
}

}  // namespace

int ClientLockTake(int64_t* holder, int* code) {
  int64_t handle = -1;
  int64_t other = 0;
  const SysResult taken = SysLockTake(kClientLockFileName, &handle, &other);
  if (holder != nullptr) *holder = other;
  if (code != nullptr) *code = v3FileCodeOf(taken);
  if (taken == SysResult::kExists) return kClientLockHeld;
  if (taken != SysResult::kOk) return kClientLockUnavailable;
  // The descriptor is never closed: closing it would give the lock up.
  char text[kPidTextSize];
  const int length = std::snprintf(text, sizeof text, "%" PRId64 "\n", static_cast<int64_t>(v3GetPid()));
  uint64_t done = 0;
  if (SysFileCut(handle, 0) == SysResult::kOk && SysFileSeek(handle, 0) == SysResult::kOk) {
    SysFileWrite(handle, text, static_cast<uint64_t>(length), &done);
  }
  return kClientLockTaken;
}

int ClientLockTakeOnFile(const char* guardedFile, int64_t* holder, int* code) {
  if (holder != nullptr) *holder = 0;
  if (code != nullptr) *code = 0;
  // A lock file this process may not open may still be held by a client that could.
  if (heldHere(kClientLockFileName, holder)) return kClientLockHeld;
  int64_t handle = -1;
  const SysResult taken = SysLockTakeOnOpenFile(guardedFile, &handle);
  // The descriptor is never closed: closing it would give the lock up.
  if (taken == SysResult::kOk) return kClientLockTaken;
  if (taken == SysResult::kExists) return kClientLockHeld;
  if (code != nullptr) *code = v3FileCodeOf(taken);
  return kClientLockUnavailable;
}

bool ClientLockGuardHeld(const char* guardedFile, int64_t* holder) { return heldHere(guardedFile, holder); }

ClientLockState ClientLockProbe(int64_t dir, int64_t* pid, SysResult* why, const char* guardedFile) {
  bool held = false;
  int64_t holder = 0;
  const SysResult asked = SysLockHolderAt(dir, kClientLockFileName, &held, &holder);
  if (pid != nullptr) *pid = holder;
  if (why != nullptr) *why = asked;
  if (asked == SysResult::kOk && held) return ClientLockState::kHeld;
  bool guardHeld = false;
  int64_t guardHolder = 0;
  if (guardedFile != nullptr &&
      SysLockHolderAt(dir, guardedFile, &guardHeld, &guardHolder) == SysResult::kOk && guardHeld) {
    if (pid != nullptr) *pid = guardHolder;
    if (why != nullptr) *why = SysResult::kOk;
    return ClientLockState::kHeld;
  }
  if (asked == SysResult::kNotFound) return ClientLockState::kMissing;
  if (asked != SysResult::kOk) return ClientLockState::kUnknown;
  return ClientLockState::kFree;
}
