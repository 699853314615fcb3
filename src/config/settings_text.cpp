/*
 * Reads setting text leniently: one helper tests a case-sensitive prefix, the other turns the
 * leading decimal part into an integer clamped to 32 bits.
 */
#include "config/settings_text.h"

#include "base/strings.h"

bool SettingBeginsWith(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  uint64_t length = v3StrLen(prefix);
  return v3StrNCmp(text, prefix, length) == 0;
}

int32_t SettingDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Digits beyond this bound cannot change a value that is cut to 32 bits anyway.
  constexpr int64_t kBound = int64_t{1} << 32;
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // The check keeps int64_t from overflowing: 99999999999 stops growing at 9999999999, the last
    // digit is skipped, and the clamp gives INT32_MAX.
    if (value < kBound) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
