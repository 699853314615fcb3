#pragma once
// Length-limited string operations used everywhere in place of the unchecked C ones. A null pointer
// is answered with the failure result, never a fault; lengths and limits are 64-bit byte counts.
#include <cstdint>

// Bytes before the terminator; 0 for a null s.
uint64_t v3StrLen(const char* s);

// Copies src with its terminator into dst when the whole of it fits in size bytes (length at most
// size - 1): 0. Otherwise -1 and dst is left exactly as it was; never a truncated copy. -1 also for a
// null dst or src, or size 0.
int v3StrCopy(char* dst, const char* src, uint64_t size);

// Compares at most n bytes, stopping after the first difference or at a terminator. Result: the
// difference of the last bytes compared, each read as 0 to 255 (0 when equal). With a null argument or
// n = 0: 0 when a and b are the same pointer, -1 otherwise.
int v3StrNCmp(const char* a, const char* b, uint64_t n);

// First occurrence of the byte c (low 8 bits) within the first n bytes of s, stopping at the
// terminator, which is never found. Null for a null s, n = 0 or no match.
const char* v3StrChr(const char* s, int c, uint64_t n);
char* v3StrChr(char* s, int c, uint64_t n);

// First position within the first n bytes of hay where needle begins (the match may run past the
// n-th byte). Null when either pointer is null, either string is empty, needle is longer than n - 1
// bytes, or there is no match.
const char* v3StrStr(const char* hay, const char* needle, uint64_t n);
char* v3StrStr(char* hay, const char* needle, uint64_t n);
