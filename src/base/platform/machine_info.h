#pragma once

#include <cstdint>

// Raw facts about the machine, read from the operating system and the processor.

// The four result words of the processor identification instruction for `leaf` (eax, ebx, ecx, edx).
// Returns 0, or -1 when the processor has no such instruction (then the words are left as they were).
int v3PlatformCpuid(uint32_t leaf, uint32_t words[4]);

// Whether the processor executes the SHA extensions (SHA1RNDS4 and its companions) together with the
// SSSE3 and SSE4.1 instructions a transform built on them needs. False on other architectures.
bool v3PlatformHasShaInstructions();

// Total physical memory in bytes as the system reports it; 0 when it cannot be read.
uint64_t v3PlatformPhysicalMemory();
