#pragma once
// Threads, sleeping, the process id and leaving the process.
#include <cstdint>

using v3ThreadFunction = void (*)(void* argument);

// Smallest stack a thread is given, whatever is asked: the tiny sizes callers request (4 KiB for the
// watchers) would overflow here with the text and network buffers kept on the stack, and sanitizer
// builds need more still.
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's runtime keeps about 800 KiB of state per thread in its stack area.
inline constexpr uint64_t kSanitizerStackReserve = 1024 * 1024;
#else
inline constexpr uint64_t kSanitizerStackReserve = 0;
#endif
inline constexpr uint64_t kThreadStackMinimum = 1024 * 1024 + kSanitizerStackReserve;

// Starts a detached thread running function(argument) with a stack of at least stackSize bytes
// (raised to kThreadStackMinimum). Nobody joins it; it ends with the process. 0 and *threadId, or -1
// and *threadId = 0 (also for a null threadId or function).
int v3ThreadStart(uint64_t* threadId, v3ThreadFunction function, void* argument, uint64_t stackSize);

// Sleeps through CurrentEnv().SleepMs, so tests with a fake env never wait. Always 0.
int v3Sleep(uint64_t milliseconds);

// The own process id (high half 0).
uint64_t v3GetPid();

using v3ExitHook = void (*)();

// Most hooks v3AtExit keeps; a handful of subsystems register one each.
inline constexpr uint32_t kExitHookMax = 16;

// Registers a hook that v3Exit runs before ending the process (used for removing the named
// semaphores and destroying the name-look-up lock). 0, or -1 for a null hook or a full table.
int v3AtExit(v3ExitHook hook);

// Ends the process with status: runs the registered hooks (the last registered first), flushes every
// buffered output stream, then ends at once without static destructors, so that other threads still
// running cannot fault in torn-down objects. A second concurrent caller waits for the first to end
// the process; a hook that calls v3Exit ends the process at once.
[[noreturn]] void v3Exit(int32_t status);
