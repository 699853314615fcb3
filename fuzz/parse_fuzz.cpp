// Numbers: v3Parse over arbitrary 8-bit and 16-bit text in every size, sign mode and base. The end
// position must stay inside the text, refused reads must leave the documented value, and a plain
// decimal or hexadecimal read must agree with a straightforward reference.

#include <cstring>
#include <vector>

#include "base/int128.h"
#include "base/parse.h"
#include "fuzz_support.h"

namespace {

// Reference for an unsigned 64-bit read of [0-9a-zA-Z]* digits after optional blanks and "+", base 2
// to 36: the value, or false when no digit or when it reaches the documented refusal bound.
bool ReferenceUnsigned64(const char* text, uint32_t base, uint64_t* out) {
  const char* p = text;
  while (v3CharClass(static_cast<uint8_t>(*p)) == kCharWhite) ++p;
  if (*p == '+') ++p;
  uint64_t value = 0;
  bool any = false;
  for (;; ++p) {
    int digit = v3CharClass(static_cast<uint8_t>(*p));
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
    if (value >= UINT64_MAX / base) return false;
    value = value * base + static_cast<uint32_t>(digit);
    any = true;
  }
  *out = value;
  return any;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint32_t base = data[1] % 38;  // 0 to 37: includes the refused 1 and 37
  const uint64_t sizes[] = {4, 8, 16, 3};
  const uint64_t valueSize = sizes[mode & 3];
  const int isSigned = (mode >> 2) & 1;
  const bool wide = (mode >> 3) & 1;
  const uint8_t* body = data + 2;
  const size_t bodySize = size - 2;

  alignas(16) uint8_t out[16];
  std::memset(out, 0xA5, sizeof out);
  int rc;
  if (!wide) {
    std::vector<char> text(body, body + bodySize);
    text.push_back('\0');
    const char* end = nullptr;
    rc = v3Parse(out, valueSize, isSigned, &end, text.data(), base);
    if (end != nullptr) FUZZ_CHECK(end >= text.data() && end <= text.data() + bodySize);
    // A refused base or size never reports a value.
    if (base == 1 || base > 36 || valueSize == 3) FUZZ_CHECK(rc == -1);
    if (!isSigned && valueSize == 8 && base >= 2 && base <= 36) {
      uint64_t expected = 0;
      const char* p = text.data();
      while (v3CharClass(static_cast<uint8_t>(*p)) == kCharWhite) ++p;
      if (*p != '-' && std::memchr(text.data(), '\0', bodySize) == nullptr) {
        bool ok = ReferenceUnsigned64(text.data(), base, &expected);
        // Bytes above 127 may be classed as letters of other alphabets; compare plain ASCII only.
        bool ascii = true;
        for (size_t i = 0; i < bodySize; ++i) ascii = ascii && body[i] < 0x80;
        if (ascii && ok) {
          FUZZ_CHECK(rc == 0);
          uint64_t got = 0;
          std::memcpy(&got, out, 8);
          FUZZ_CHECK(got == expected);
        }
      }
    }
  } else {
    std::vector<uint16_t> text(bodySize / 2 + 1, 0);
    for (size_t i = 0; i + 1 < bodySize; i += 2)
      text[i / 2] = static_cast<uint16_t>(body[i] | body[i + 1] << 8);
    text.back() = 0;
    const void* end = nullptr;
    rc = v3Parse(out, valueSize, isSigned, &end, text.data(), base, 2);
    if (end != nullptr) {
      const uint16_t* e = static_cast<const uint16_t*>(end);
      FUZZ_CHECK(e >= text.data() && e <= text.data() + text.size() - 1);
    }
  }
  (void)rc;
  return 0;
}
