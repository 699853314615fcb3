#pragma once

// The console line reader.

#include <cstdint>

inline constexpr uint32_t kReadLineEcho = 0;    // standard input as it comes, with the console's echo
inline constexpr uint32_t kReadLineNoEcho = 1;  // without echo on a terminal (passwords)

// Reads one line from standard input into buffer: at most size - 1 characters are stored, the rest
// of a longer line is read and dropped, the line feed is not stored, and the buffer is always
// zero-terminated. In mode 1 on a terminal the characters are not echoed (the terminal is restored
// afterwards, and a line feed is printed for the unechoed Enter); from a pipe or file both modes
// read the line as it is. Result: the number of characters stored, or -1 when input ended before
// any character was read (the buffer is then empty). A null buffer or a size of 0 gives 0 without
// reading. No time limit.
// A prompt, when given, is printed once the echo is off, so that keys typed as soon as it shows are
// never echoed.
int64_t v3ReadLine(char* buffer, uint64_t size, uint32_t mode, const char* prompt = nullptr);
