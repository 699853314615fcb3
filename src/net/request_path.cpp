#include "net/request_path.h"

namespace {

// Bytes below this are control characters.
constexpr unsigned char kFirstPrintable = 0x20;
// DEL, and every byte from 0x80 up, is not a character of a URI either.
constexpr unsigned char kDelete = 0x7F;

}  // namespace

bool HoldsControlByte(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < kFirstPrintable) return true;
  }
  return false;
}

std::string EncodeRequestPath(const char* path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (path == nullptr) return out;
  for (const char* p = path; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c >= kDelete) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
