/*
 * Handles byte strings, checking pointers before reading through them and reporting failure by
 * return value. The comparing and searching loops stop at a terminator even when the limit is
 * larger. Each writable search overload forwards to its const twin and casts the result back,
 * which is allowed because the pointer lies in the caller's own writable string.
 */
#include "base/strings.h"

#include <cstring>

uint64_t v3StrLen(const char* s) {
  if (s == nullptr) return 0;
  return std::strlen(s);
}

int v3StrCopy(char* dst, const char* src, uint64_t size) {
  if (dst == nullptr || src == nullptr || size == 0) return -1;
  // Measure no further than the destination could hold, so an overlong or unterminated source is
  // refused without being read to its end.
  uint64_t length = 0;
  while (length < size && src[length] != 0) ++length;
  if (length == size) return -1;
  // Nothing is written before this point, so a refusal leaves dst untouched; memmove also allows
  // overlapping buffers.
  std::memmove(dst, src, length + 1);
  return 0;
}

int v3StrNCmp(const char* a, const char* b, uint64_t n) {
  if (a == nullptr || b == nullptr || n == 0) return a == b ? 0 : -1;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  int diff = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Unsigned bytes make 0x80 against 0x7F give 1, where signed chars could give -255.
    diff = static_cast<int>(x[i]) - static_cast<int>(y[i]);
    if (diff != 0 || x[i] == 0) break;
  }
  return diff;
}

const char* v3StrChr(const char* s, int c, uint64_t n) {
  if (s == nullptr || n == 0) return nullptr;
  const char wanted = static_cast<char>(c);
  if (wanted == 0) return nullptr;
  for (uint64_t i = 0; i < n && s[i] != 0; ++i) {
    if (s[i] == wanted) return s + i;
  }
  return nullptr;
}

char* v3StrChr(char* s, int c, uint64_t n) {
  return const_cast<char*>(v3StrChr(static_cast<const char*>(s), c, n));
}

const char* v3StrStr(const char* hay, const char* needle, uint64_t n) {
  if (hay == nullptr || needle == nullptr || hay[0] == 0 || needle[0] == 0) return nullptr;
  uint64_t needleLength = std::strlen(needle);
  if (n == 0 || needleLength > n - 1) return nullptr;
  for (uint64_t i = 0; i < n && hay[i] != 0; ++i) {
    // A match may cross the limit but not hay's end: needle's counted bytes are nonzero, so hay's
    // terminator stops the comparison.
    uint64_t k = 0;
    while (k < needleLength && hay[i + k] == needle[k]) ++k;
    if (k == needleLength) return hay + i;
  }
  return nullptr;
}

char* v3StrStr(char* hay, const char* needle, uint64_t n) {
  return const_cast<char*>(v3StrStr(static_cast<const char*>(hay), needle, n));
}
