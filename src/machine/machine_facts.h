#pragma once

#include <cstdint>

// What the request packets tell the servers about this machine.

// Operating-system code of the servers' table. This build runs on a system outside that table,
// which the table answers with 0.
uint32_t GetOSCode();

// Processor code: 1000 for "CyrixInstead", 2000 for "AuthenticAMD", a family code for
// "GenuineIntel" (86 ... 687, 85/87 for the later families), 0 for anything else or when the
// processor cannot identify itself.
uint32_t GetCPUCode();

// Processor code from the identification words: the vendor text (12 characters, not terminated),
// and the signature and feature words of leaf 1. Split out so that every row of the table is testable.
uint32_t CpuCodeFromIdentification(const char vendor[12], uint32_t signature, uint32_t features);

// Total physical memory in bytes as it fits the servers' 32-bit field: saturated at 0xFFFFFFFF.
uint64_t GetMemorySize();

// The benchmark figure that travels in the requests: set once at start-up (four times the measured
// figure), read by the packet builders. 0 until it is set.
void SetBenchmarkFigure(uint64_t figure);
uint64_t BenchmarkFigure();
