#pragma once
// Signals between processes. Each process that installs a handler owns two named semaphores whose
// names carry its process id; any other process can deliver a signal knowing only that id, by
// releasing one of them once. Handlers run on an ordinary thread (the watcher, or the thread that
// signals its own process), never inside an asynchronous signal handler, so they may log, close
// files and end the process.
#include <cstdint>

// Signal numbers of this layer.
inline constexpr int32_t kSignalAlive = 0;       // only asks whether the process is alive
inline constexpr int32_t kSignalInterrupt = 2;   // delivered by a release of "-SIGTERM"
inline constexpr int32_t kSignalTerminate = 15;  // delivered by a release of "-SIGINT"
inline constexpr int32_t kSignalKill = 0x4242;   // 16,962: ends the process at once

// Buffer size for a semaphore name (the names are at most 24 characters).
inline constexpr uint64_t kSemaphoreNameSize = 128;

// Stack asked for each watcher thread (raised to the thread layer's minimum).
inline constexpr uint64_t kSignalWatcherStack = 4096;

using v3SignalHandler = void (*)(int32_t signal);

// Writes the name of the semaphore that delivers signal to process pid into buffer (size bytes,
// terminated): "%016Y-SIGTERM" for signal 2, "%016Y-SIGINT" for signal 15, the id as 16 upper-case
// hexadecimal digits. 0, or -1 for another signal, a null buffer or one shorter than the name.
int v3SignalSemaphoreName(char* buffer, uint64_t size, uint64_t pid, int32_t signal);

// On the first successful call creates the own process's "-SIGINT" and then "-SIGTERM" semaphore
// (owner-only, count 0; a stale pair left by a dead process with the same id is removed first) and
// starts the watcher; both semaphores are removed when the process ends through v3Exit or returns
// from main. When that set-up fails, -1 and the next call tries again. Then records handler for
// signal 2 or 15: 0, or -1 for another signal or a null handler. A later call replaces the handler.
int v3SignalInstall(int32_t signal, v3SignalHandler handler);

// Signals process pid:
//   signal 0: 0 when the process is running (an ended child that was not yet reaped counts as
//             ended, and it is left for its parent to reap), -1 otherwise;
//   own process, 2 or 15: runs the installed handler on the calling thread and returns 0 when it
//             returns; with no handler installed for it the process ends with status 128 + signal;
//   own process, 16,962: v3Exit(-1);
//   other process, 16,962: kills it at once; 0, or -1 when that fails;
//   other process, 2 or 15: releases its "-SIGTERM" (2) or "-SIGINT" (15) semaphore once (nothing
//             more when a release is already pending); 0, or -1 when it has no such semaphore;
//   anything else, or pid 0 or beyond the system's range of ids: -1.
int v3ProcessSignal(uint64_t pid, int32_t signal);

// Removes both semaphores of process pid: for a process that ended without removing them (it was
// killed). Names that do not exist are fine.
void v3SignalRemoveNames(uint64_t pid);

// Removes the "-SIGTERM" and "-SIGINT" semaphores of the effective user that name a process that no
// longer exists (left by processes that were killed); the number removed. Other semaphores, and
// those of running processes, stay.
uint32_t v3SignalRemoveStale();
