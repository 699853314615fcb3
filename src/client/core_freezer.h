#pragma once

// The one owner of whether the running core is frozen. A manual pause, the battery policy and the
// CPU-share duty cycle each hold or release the freeze; the core's whole process group is stopped
// while any of them holds it and continues when none does. Every path that interrupts the core (a
// shutdown, a passed deadline, a closing run window) thaws it first through CoreThawForInterrupt,
// which also keeps that run thawed for good, so that it can write its checkpoint and end.

#include <cstdint>

// Who holds the freeze; a set of these bits.
inline constexpr uint32_t kFreezeManual = 1u << 0;
inline constexpr uint32_t kFreezeBattery = 1u << 1;
inline constexpr uint32_t kFreezeDuty = 1u << 2;

// Sets or clears holder's hold and applies the result to the running core at once.
void CoreFreezeHold(uint32_t holder, bool hold);

// Applies the holds to the core running now: a core started since the last change is frozen too,
// one that has ended is forgotten. Called on every tick of the steering loop.
void CoreFreezeEnforce();

// Thaws the running core for good (the rest of its run) before it is interrupted.
void CoreThawForInterrupt();

// The holds now, and whether the running core is frozen.
uint32_t CoreFreezeHolders();
bool CoreFrozen();

// The calls that stop and continue a process group; tests replace them (nullptr restores the
// system's).
using GroupSignalCall = int (*)(int64_t pgid);
void SetCoreFreezeCalls(GroupSignalCall stop, GroupSignalCall resume);
