#pragma once

// The library's formatted output. It looks like printf but has its own conversions:
//
//   %c  int, one character (low 8 bits; 16 bits in 16-bit mode)
//   %s  const char*, printed only up to an explicit precision ("%.63s", "%.*s"); without a
//       precision, or for a null pointer, nothing
//   %b  const void*, exactly precision bytes (zero bytes included); without a precision nothing
//   %u %v %w   unsigned decimal of uint32_t, uint64_t, v3Int128 (by value)
//   %i %j %k   signed decimal of int32_t, int64_t, v3Int128
//   %X %Y %Z   upper-case hexadecimal of uint32_t, uint64_t, v3Int128; no prefix
//   %p  uint32_t, exactly 8 hexadecimal digits
//   %f  double, fixed notation, fraction digits cut (not rounded); NaN, +Inf, -Inf
//   %F  double, one digit, point, fraction, then "E" and the decimal exponent when not 0
//   %%  a percent sign
// Any other letter (d, x, l, h, ...) prints nothing and takes no argument. There are no length
// modifiers. Flags: "-" left-justify; "0" right after "%" (or after "*") pads with zeros, and the
// zeros come before the sign ("%05i" of -42 is "00-42"); digits or "*" (an int argument, 0 or
// negative = none) give the width; "." then digits or "*" (a negative argument = none) the
// precision (default 6 for f and F). Width applies only to the numeric letters.

#include <cstdarg>
#include <cstdint>

struct v3File;

// No cap on the count.
inline constexpr uint64_t kFormatUnlimited = ~0ULL;

// The engine. Characters go into buffer when it is given, else into file (one v3FileWrite per
// character; 16-bit characters as two big-endian bytes; write failures are ignored), else onto
// standard output. width is 1 (8-bit text) or 2 (uint16_t text: the format and %s strings are then
// 16-bit too). Stops as soon as the count reaches maximum, even inside a conversion. Never adds a
// terminator. Result: the number of characters produced; 0 for a null format or a maximum of 0.
uint64_t v3FormatV(v3File* file, void* buffer, uint32_t width, uint64_t maximum, const void* format,
                   va_list args);

// Into buffer of size bytes: at most size - 1 characters, then a terminating zero. Result: the number
// of characters written. A null buffer or a size of 0 writes nothing and gives 0.
uint64_t v3Format(char* buffer, uint64_t size, const char* format, ...);
// v3Format with the arguments as a va_list (for callers that take their own "...").
uint64_t v3VFormat(char* buffer, uint64_t size, const char* format, va_list args);

// Onto standard output without a cap, then flushes it. Result: the count; 0 for a null format.
uint64_t v3Printf(const char* format, ...);

// Into an open file without a cap. Result: the count; 0 for a null file.
uint64_t v3FilePrintf(v3File* file, const char* format, ...);
