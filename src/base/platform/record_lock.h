#pragma once
// Exclusive record locks over a whole file, the kind the kernel drops when the holding process
// ends, however it ends. They belong to the process, not the descriptor: closing any descriptor of
// the file in the holding process gives the lock up, so the holder opens the file only once.
#include <cstdint>

#include "base/platform/file_system.h"

// Opens path for reading and writing (created owner-only when missing, never inherited by child
// programs) and takes the exclusive lock without waiting. kOk: *handle is the open descriptor that
// keeps the lock while it stays open. kExists: another process holds the lock; *holder is its
// process id (0 when it ended between the attempt and the question), nothing stays open. Any other
// result: the file could not be opened or locked, nothing stays open.
SysResult SysLockTake(const char* path, int64_t* handle, int64_t* holder);

// Opens the existing regular file path for reading and writing (never inherited by child programs)
// and takes an exclusive lock over it that belongs to this open file, not to the process: closing
// other descriptors of the same file, which a process that reads and rewrites the file does all the
// time, leaves it in place. kOk: *handle keeps the lock while it stays open. kExists: another lock
// (of either kind) is held on it, nothing stays open. Any other result: the file could not be
// opened or locked (kNotFound when missing), nothing stays open.
SysResult SysLockTakeOnOpenFile(const char* path, int64_t* handle);

// Asks whether a process holds the lock on the regular file name under the directory handle dir
// (base/platform/dir_reader.h) without taking it and without creating anything: the file is opened
// for reading only and closed again. kOk with *held, and *holder the holder's process id as this
// process's PID namespace sees it: 0 when the holder lives in a namespace this process cannot see
// into (a client beside a container the reader runs in), -1 when the lock belongs to an open file
// (SysLockTakeOnOpenFile), whose process is not known. kNotFound when there is no such file;
// kNotRegularFile when it is not a regular file; another result when it cannot be asked.
SysResult SysLockHolderAt(int64_t dir, const char* name, bool* held, int64_t* holder);
