/*
 * Rewrites text piece by piece, using the UTF-8 decoder to decide how many bytes form the next
 * piece. Controls become printable escapes, while other sequences are copied whole. Since a
 * decoder result of 0 still consumes one byte, the loop advances on malformed input and can pick
 * up a valid sequence right after it.
 */
#include "base/visible_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The C1 controls, U+0080 to U+009F, are two bytes in UTF-8: this lead byte and 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9F;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;
// Room for "\u009f" and its terminator.
constexpr size_t kEscapeSize = 8;

void appendEscape(std::string& out, const char* format, unsigned value) {
  char escape[kEscapeSize];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

size_t v3Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t point = 0;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only points beyond
  // U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
  // inside the view.
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: 0xC2 0x9F starts as 2 and becomes 2 * 64 + 31 = 0x9F.
    point = (point << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and points beyond U+10FFFF are not valid.
  if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
      (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

std::string v3VisibleText(std::string_view text, bool keepLayout) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    const size_t length = v3Utf8SequenceLength(text);
    if (length == 1 && (lead < kFirstPrintable || lead == kDelete) &&
        !(keepLayout && (lead == '\t' || lead == '\n'))) {
      appendEscape(out, "\\x%02x", lead);
    } else if (length == 2 && lead == kC1Lead && static_cast<unsigned char>(text[1]) <= kC1Last) {
      // After lead 0xC2 the second byte equals the code point, so it is printed directly.
      appendEscape(out, "\\u%04x", static_cast<unsigned char>(text[1]));
    } else if (length == 0 && lead >= kC1First && lead <= kC1Last) {
      // Length 0 is required here, because the same byte values inside a valid sequence are
      // ordinary continuation bytes.
      appendEscape(out, "\\x%02x", lead);
    } else {
      out.append(text.substr(0, length == 0 ? 1 : length));
      text.remove_prefix(length == 0 ? 1 : length);
      continue;
    }
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return out;
}
