#pragma once
// Threads, sleeping, the process id and the immediate end of the process.
#include <cstdint>

// Starts a detached thread with exactly stackSize bytes of stack (the caller has already raised it to
// a safe size). 0 and *threadId, or -1.
int SysThreadStart(uint64_t* threadId, void (*function)(void*), void* argument, uint64_t stackSize);
// Sleeps the whole time, also across interrupting signals.
void SysSleepMs(uint64_t milliseconds);
uint64_t SysGetPid();
// Ends the process at once: no atexit handlers, no static destructors, no stream flush.
[[noreturn]] void SysExitNow(int32_t status);
