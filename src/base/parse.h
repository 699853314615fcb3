#pragma once

// The library's integer parser and the character classes it reads text with.

#include <cstdint>

// Character classes. A digit class is its value, 0 and up ("0"-"9" are 0-9, "A"-"Z" and "a"-"z"
// 10-35; the Unicode letter ranges of 16-bit text count from 10 and may pass 35); the others are
// negative.
inline constexpr int kCharWhite = -1;    // backspace, tab, LF, VT, FF, CR, space, 0xA0, Unicode blanks
inline constexpr int kCharSign = -2;     // "+" or "-"
inline constexpr int kCharPoint = -3;    // "."
inline constexpr int kCharInvalid = -4;  // everything else

// Class of a character: for 8-bit text pass the byte (0-255); for 16-bit text the 16-bit unit
// (units below 256 are classed as bytes).
int v3CharClass(uint32_t ch);

// Reads an integer of size bytes (4, 8 or 16, the last as a v3Int128) from text into out.
// isSigned: 1 for a signed read, anything else unsigned. base: 0 (a "0x"/"0X" prefix means 16, a
// leading "0" means 8, else 10) or 2 to 36. width: 1 for 8-bit text, 2 for uint16_t text.
// Leading white space is skipped; "+" is ignored; "-" negates a signed read. When end is not null it
// receives the position of the first character not used; text after the digits is ignored.
// Result 0, or -1 for: a null out or text, base 1 or above 36, another size, a minus sign in an
// unsigned read, overflow, or no digit at all. Overflow and a refused minus sign leave out untouched;
// a missing number leaves out at 0. Overflow is refused once the value read so far reaches the
// type's maximum divided by the base, so the last few values of each type are refused too (for an
// unsigned 32-bit decimal read, 4294967290 to 4294967295).
int v3Parse(void* out, uint64_t size, int isSigned, const void** end, const void* text, uint32_t base,
            uint32_t width);

// 8-bit text form of v3Parse (width 1).
int v3Parse(void* out, uint64_t size, int isSigned, const char** end, const char* text, uint32_t base);
