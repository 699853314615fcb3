/*
 * Makes valid UTF-8 of any bytes, sequence by sequence: one function replaces bad bytes for good,
 * the other escapes them recoverably.
 */
#include <cstdio>

#include "base/visible_text.h"
#include "tools/status/status_output.h"

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t length = v3Utf8SequenceLength(text);
    if (length == 0) {
      out += kReplacement;
      // Only one byte goes, so a valid sequence right after it survives.
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

std::string ReversibleUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t length = v3Utf8SequenceLength(text);
    if (length == 0) {
      char escape[8];
      // Through unsigned char, byte 0xFF gives \xff; a negative char would widen to ffffffff.
      std::snprintf(escape, sizeof escape, "\\x%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(text[0])));
      out += escape;
      text.remove_prefix(1);
    } else {
      // Doubled, so a literal \xff in the text becomes \\xff and differs from an escaped byte.
      if (text[0] == '\\') out += '\\';
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}
