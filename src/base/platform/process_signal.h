#pragma once
// The system side of base/signal.h: named semaphores that another process can release by name, and
// testing and killing processes by id. Names are given without the system's leading '/'.
#include <cstdint>
#include <string>
#include <vector>

// An owned named semaphore, created by PlatformSemaphoreCreate.
struct PlatformSemaphore;

// Removes any semaphore of that name (a stale one of a dead process with the same id), then creates
// it afresh, owner-only, count 0. The handle, or nullptr on failure.
PlatformSemaphore* PlatformSemaphoreCreate(const char* name);

// Blocks until the semaphore is released once and takes that release. 0, or -1 on failure.
int PlatformSemaphoreWait(PlatformSemaphore* semaphore);

// Opens an existing semaphore by name and releases it once, unless a release is already pending.
// 0, or -1 when it does not exist or the release fails.
int PlatformSemaphoreReleaseByName(const char* name);

// Closes the handle and frees it (the name stays until it is unlinked). A null handle is ignored.
void PlatformSemaphoreClose(PlatformSemaphore* semaphore);

// Removes the name from the system (the handle stays usable until the process ends).
void PlatformSemaphoreUnlink(const char* name);

// Adds the names (without the leading '/') of the named semaphores that belong to the effective
// user.
void PlatformSemaphoreListOwn(std::vector<std::string>* names);

// 0 when process pid exists and has not ended; an ended child of ours that was not reaped yet counts
// as ended and is not reaped here. -1 otherwise (also for ids outside the system's range).
int PlatformProcessAlive(uint64_t pid);

// Ends process pid at once. 0, or -1 (also for ids outside the system's range and the own process).
int PlatformProcessKill(uint64_t pid);
