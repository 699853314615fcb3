#include "status/client_lock.h"

#include <cinttypes>
#include <cstdio>

#include "base/platform/record_lock.h"
#include "base/thread.h"

namespace {

// Room for a process id in decimal and its line end.
constexpr size_t kPidTextSize = 24;

}  // namespace

int ClientLockTake(int64_t* holder) {
  int64_t handle = -1;
  int64_t other = 0;
  const SysResult taken = SysLockTake(kClientLockFileName, &handle, &other);
  if (holder != nullptr) *holder = other;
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

ClientLockState ClientLockProbe(int64_t dir, int64_t* pid, SysResult* why) {
  bool held = false;
  int64_t holder = 0;
  const SysResult asked = SysLockHolderAt(dir, kClientLockFileName, &held, &holder);
  if (pid != nullptr) *pid = holder;
  if (why != nullptr) *why = asked;
  if (asked == SysResult::kNotFound) return ClientLockState::kMissing;
  if (asked != SysResult::kOk) return ClientLockState::kUnknown;
  return held ? ClientLockState::kHeld : ClientLockState::kFree;
}
