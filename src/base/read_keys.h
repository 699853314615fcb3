#pragma once

// Console key input.

#include <cstdint>

inline constexpr uint32_t kReadKeysStdin = 0;  // characters from standard input as they come
inline constexpr uint32_t kReadKeysRaw = 1;    // single key presses, no echo, no wait for Enter

// Reads up to count characters into buffer. Standard input is first switched to unbuffered. In mode
// kReadKeysRaw on a terminal each character is one key press read without echo (the terminal is
// restored afterwards); from a pipe or file it is the next character of standard input. In that mode a
// carriage return is replaced by the next character read. Reading stops after count characters or at
// end of input, which never waits: a closed or empty standard input ends the read at once. Result:
// the number of characters stored, or -1 when input ended before any character; 0 at once for
// another mode, a null buffer or a count of 0.
int64_t v3ReadKeys(char* buffer, uint64_t count, uint32_t mode);
