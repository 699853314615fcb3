#pragma once

// The words and numbers that every output of qwk-status shares.

#include <cstdint>
#include <optional>
#include <string>

#include "base/v3_time.h"
#include "tools/status/directory_status.h"

// The version of the --json document's layout; it grows whenever a field changes meaning or goes.
inline constexpr uint32_t kStatusJsonSchemaVersion = 3;

// "2026-12-18T18:40:00Z".
std::string IsoTime(v3Time time);
// "empty", "ready", "done", "active", "fetching"; "unknown" for any other status word.
const char* SlotStatusName(uint32_t status);
// "held", "free", "missing", "unknown".
const char* LockStateName(ClientLockState state);
// "current", "old_layout", "missing", "unreadable", "not_read".
const char* QueueStateName(QueueState state);
// A finite number in the shortest decimal form that reads back as the same double.
std::string ShortestNumber(double value);
// Whether the current unit's estimated finish comes before its deadline; nothing without an
// estimate or a deadline.
std::optional<bool> FinishesBeforeDeadline(const CurrentUnit& unit);

// A time field of the queue that holds a time: an unset one is all zeros.
inline bool IsSetTime(v3Time time) { return time.hi != 0 || time.lo != 0; }
// A client runs in the directory.
inline bool ClientRunning(const DirectoryStatus& status) { return status.lock == ClientLockState::kHeld; }
