#pragma once

// One client per directory: a running client holds an exclusive record lock on a small file in its
// directory for its whole life, with its process id written in it. The kernel drops the lock when
// the process ends, so a killed client never blocks the next start. Asking who holds the lock never
// takes it, so a status probe can never make a starting client refuse.

#include <cstdint>
#include <string>

#include "base/platform/file_system.h"

// The lock file, in the client's directory.
inline constexpr const char* kClientLockFileName = "qwk3.lock";

// What ClientLockTake found.
inline constexpr int kClientLockTaken = 0;         // this process holds the lock until it ends
inline constexpr int kClientLockHeld = 1;          // another process holds it; *holder names it
inline constexpr int kClientLockUnavailable = -1;  // the file could not be opened or locked

// Takes the lock on kClientLockFileName in the current directory and writes this process's id into
// the file. The descriptor stays open (never inherited by cores) until the process ends. *holder
// gets the other process's id for kClientLockHeld (0 when it ended meanwhile); nothing is written
// then. For kClientLockUnavailable *code (when given) gets the file layer's reason
// (base/file_save.h). Call it once.
int ClientLockTake(int64_t* holder, int* code = nullptr);

// Where the lock file cannot be made (a directory the client's user may not create files in, while
// it may write the files there), the client locks guardedFile (its queue file) in the current
// directory instead, with a lock that belongs to the open file and so survives the closing of every
// other descriptor of it. The descriptor stays open (never inherited by cores) until the process
// ends; the file must then never be replaced by a rename, which would leave the lock on the old
// file. kClientLockTaken; kClientLockHeld when another client holds it or holds the lock file (then
// *holder names that one, 0 when unknown); kClientLockUnavailable with *code (when given) the file
// layer's reason (base/file_save.h).
int ClientLockTakeOnFile(const char* guardedFile, int64_t* holder, int* code);

// Whether another client holds a lock on guardedFile in the current directory (one that could take
// it only through ClientLockTakeOnFile); *holder gets its id, 0 when the system cannot name it.
bool ClientLockGuardHeld(const char* guardedFile, int64_t* holder);

// What ClientLockProbe found.
enum class ClientLockState {
  kHeld,     // a process holds the lock (a client runs); the pid names it, or is 0 when the holder
             // runs in a PID namespace the asking process cannot see into
  kFree,     // the file exists, nobody holds it
  kMissing,  // no lock file: no client of this kind has run here
  kUnknown,  // the file could not be asked (permissions, a file system without locks)
};

// Asks who holds the lock in the directory opened as dir (base/platform/dir_reader.h) without taking
// it and without writing anything: the lock file, and where nobody holds that, guardedFile (the file
// ClientLockTakeOnFile locks; nullptr: none), whose holder has no id (*pid -1). For kUnknown, *why
// (when given) names what went wrong.
ClientLockState ClientLockProbe(int64_t dir, int64_t* pid, SysResult* why = nullptr,
                                const char* guardedFile = nullptr);
