/*
 * Reads integers of 4, 8 or 16 bytes from 8-bit or 16-bit text in one pass. v3Parse moves a
 * TextReader over white space, an optional sign and an optional base prefix, then adds up digits
 * until v3CharClass gives a class outside the base. The magnitude is built unsigned and checked
 * against a limit before each digit, and a minus sign is applied at the end. Text has no length
 * argument: the terminating zero is classed as invalid and so stops every loop.
 */
#include "base/parse.h"

#include <cstring>

#include "base/int128.h"

namespace {

// A run of consecutive code points whose digit values count up from `first`.
struct DigitRange {
  uint16_t low;
  uint16_t high;
  uint8_t first;
};

// Decimal digits of other scripts (two of them start at one) and letters counted from 10 upward.
constexpr DigitRange kDigitRanges[] = {
    {0x0660, 0x0669, 0},  {0x06F0, 0x06F9, 0},  {0x0966, 0x096F, 0},  {0x09E6, 0x09EF, 0},
    {0x0A66, 0x0A6F, 0},  {0x0AE6, 0x0AEF, 0},  {0x0B66, 0x0B6F, 0},  {0x0BE7, 0x0BEF, 1},
    {0x0C66, 0x0C6F, 0},  {0x0CE6, 0x0CEF, 0},  {0x0D66, 0x0D6F, 0},  {0x0E50, 0x0E59, 0},
    {0x0ED0, 0x0ED9, 0},  {0x0F20, 0x0F29, 0},  {0x1040, 0x1049, 0},  {0x1369, 0x1371, 1},
    {0x17E0, 0x17E9, 0},  {0x1810, 0x1819, 0},  {0x0391, 0x03A5, 10}, {0x03AC, 0x03C5, 10},
    {0x0531, 0x0556, 10}, {0x0561, 0x0586, 10}, {0x05D0, 0x05EA, 10}, {0x0627, 0x064A, 10},
    {0x0710, 0x072C, 10}, {0x0780, 0x07A5, 10}, {0x0905, 0x0939, 10}, {0x0985, 0x09B9, 10},
    {0x0A05, 0x0A39, 10}, {0x0A85, 0x0AB9, 10}, {0x0B05, 0x0B39, 10}, {0x0B85, 0x0BB9, 10},
    {0x0C05, 0x0C39, 10}, {0x0C85, 0x0CB9, 10}, {0x0D05, 0x0D39, 10}, {0x0D85, 0x0DC6, 10},
    {0x0E01, 0x0E2E, 10}, {0x0E81, 0x0EAE, 10}, {0x0F40, 0x0F69, 10}, {0x1000, 0x102A, 10},
    {0x10A0, 0x10C5, 10}, {0x10D0, 0x10F5, 10}, {0x13A0, 0x13F4, 10}, {0x1681, 0x169A, 10},
    {0x16A0, 0x16EA, 10}, {0x1780, 0x17A2, 10}, {0x1820, 0x1842, 10},
};

// White space of 16-bit text beyond the byte range.
struct WhiteRange {
  uint16_t low;
  uint16_t high;
};
constexpr WhiteRange kWhiteRanges[] = {
    {0x1361, 0x1361}, {0x1680, 0x1680}, {0x2002, 0x200B}, {0x202F, 0x202F},
    {0x3000, 0x3000}, {0x303F, 0x303F}, {0xFEFF, 0xFEFF},
};

// The 8-bit no-break space.
constexpr uint32_t kNoBreakSpace = 0xA0;
// Bases 2 to 36: one digit per class value below the base.
constexpr uint32_t kMaxBase = 36;

int byteClass(uint32_t ch) {
  if (ch >= '0' && ch <= '9') return static_cast<int>(ch - '0');
  if (ch >= 'A' && ch <= 'Z') return static_cast<int>(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'z') return static_cast<int>(ch - 'a' + 10);
  if ((ch >= 8 && ch <= 13) || ch == ' ' || ch == kNoBreakSpace) return kCharWhite;
  if (ch == '+' || ch == '-') return kCharSign;
  if (ch == '.') return kCharPoint;
  return kCharInvalid;
}

// A forward cursor whose position counts characters, not bytes, so the parser is written once for
// both widths. It does no bounds checks and relies on the caller to stop at the terminator.
class TextReader {
 public:
  TextReader(const void* text, bool wide) : text_(text), wide_(wide) {}
  uint32_t peek() const { return peekAt(0); }
  // The character offset places ahead; only valid while no terminator lies before it.
  uint32_t peekAt(size_t offset) const {
    return wide_ ? static_cast<const uint16_t*>(text_)[pos_ + offset]
                 : static_cast<const unsigned char*>(text_)[pos_ + offset];
  }
  void skip() { ++pos_; }
  const void* position() const {
    return wide_ ? static_cast<const void*>(static_cast<const uint16_t*>(text_) + pos_)
                 : static_cast<const void*>(static_cast<const unsigned char*>(text_) + pos_);
  }

 private:
  const void* text_;
  bool wide_;
  size_t pos_ = 0;
};

// v3Parse lets only sizes 4, 8 and 16 through, so the default case means 16 bytes. The signed
// maximum differs from the unsigned one by a cleared top bit.
v3Int128 typeMaximum(uint64_t size, bool isSigned) {
  switch (size) {
    case 4:
      return v3Int128FromU32(isSigned ? 0x7FFFFFFFU : 0xFFFFFFFFU);
    case 8:
      return v3Int128FromU64(isSigned ? 0x7FFFFFFFFFFFFFFFULL : ~0ULL);
    default:
      return v3Int128{isSigned ? 0x7FFFFFFFFFFFFFFFULL : ~0ULL, ~0ULL};
  }
}

// Sizes 4 and 8 keep the low bytes, which for a negated value are already the right two's
// complement pattern. memcpy makes no demand on the alignment of out.
void store(void* out, uint64_t size, v3Int128 value) {
  if (size == 4) {
    const uint32_t v = static_cast<uint32_t>(value.lo);
    std::memcpy(out, &v, sizeof(v));
  } else if (size == 8) {
    std::memcpy(out, &value.lo, sizeof(value.lo));
  } else {
    std::memcpy(out, &value, sizeof(value));
  }
}

}  // namespace

int v3CharClass(uint32_t ch) {
  // Units below 256 are classed the same in both text widths, and the tables start above that
  // range.
  if (ch < 256) return byteClass(ch);
  for (const WhiteRange& r : kWhiteRanges) {
    if (ch >= r.low && ch <= r.high) return kCharWhite;
  }
  for (const DigitRange& r : kDigitRanges) {
    // For a range starting at one, such as 0x0BE7, the unit 0x0BE9 gives 1 + 2 = 3.
    if (ch >= r.low && ch <= r.high) return static_cast<int>(r.first + (ch - r.low));
  }
  return kCharInvalid;
}

int v3Parse(void* out, uint64_t size, int isSigned, const void** end, const void* text, uint32_t base,
            uint32_t width) {
  if (out == nullptr || text == nullptr) return -1;
  if (base == 1 || base > kMaxBase) return -1;
  if (size != 4 && size != 8 && size != 16) return -1;
  // Just the value 1 selects a signed read; another nonzero value reads unsigned and so refuses a
  // minus sign.
  const bool signedRead = isSigned == 1;
  TextReader reader(text, width == 2);

  while (v3CharClass(reader.peek()) == kCharWhite) reader.skip();
  bool negative = false;
  if (reader.peek() == '+') {
    reader.skip();
  } else if (reader.peek() == '-') {
    if (!signedRead) return -1;
    negative = true;
    reader.skip();
  }
  if (base == 0) {
    base = 10;
    if (reader.peek() == '0') {
      // Looking one place ahead is allowed here because the current character is "0" and not the
      // terminator.
      const uint32_t next = reader.peekAt(1);
      if (next == 'x' || next == 'X') {
        base = 16;
        // Once the prefix is skipped, a hexadecimal digit must follow: "0xg" fails with no digit
        // instead of reading as 0.
        reader.skip();
        reader.skip();
      } else {
        // In "08" the zero is read, the 8 is no octal digit and ends the number, so the result is
        // 0 with end at the 8.
        base = 8;  // the zero stays: it is itself an octal digit, so a lone "0" reads as 0
      }
    }
  }

  const v3Int128 baseValue = v3Int128FromU32(base);
  // The limit is the maximum divided by the base, rounded down. A signed 4-byte decimal read has
  // 2147483647 / 10 = 214748364, so the value before the last digit may be at most 214748363 and
  // the largest magnitude accepted is 2147483639, with or without a minus sign.
  const v3Int128 maximum = typeMaximum(size, signedRead);
  // The 64-bit limits need no 128-bit division.
  const v3Int128 limit = size == 16 ? v3Int128UDiv(maximum, baseValue) : v3Int128FromU64(maximum.lo / base);
  v3Int128 value{0, 0};
  bool anyDigit = false;
  for (;;) {
    const int digit = v3CharClass(reader.peek());
    // This also ends the number at letters whose class is 36 or more, which no base accepts.
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
    // The test comes before the multiplication, so neither branch below can wrap. It runs for each
    // digit, leading zeros included, and passes for those because value is still 0.
    if (!v3Int128ULt(value, limit)) return -1;
    if (size == 16) {
      value = v3Int128Add(v3Int128Mul(value, baseValue), v3Int128FromU32(static_cast<uint32_t>(digit)));
    } else {
      // Below a 64-bit limit, value * base + digit still fits in 64 bits.
      value.lo = value.lo * base + static_cast<uint32_t>(digit);
    }
    anyDigit = true;
    reader.skip();
  }
  // Two's complement negation: for 5, inverting and adding 1 gives a number whose low 4 bytes are
  // 0xFFFFFFFB, which is -5.
  if (negative) value = v3Int128Add(v3Int128Not(value), v3Int128FromU32(1));
  // The store comes before the digit test, which is how a missing number leaves 0 in out while end
  // stays untouched.
  store(out, size, value);
  if (!anyDigit) return -1;
  if (end != nullptr) *end = reader.position();
  return 0;
}

int v3Parse(void* out, uint64_t size, int isSigned, const char** end, const char* text, uint32_t base) {
  // A const char** does not convert to const void**, so the position goes through a local and is
  // copied on success only.
  const void* stop = nullptr;
  const int result = v3Parse(out, size, isSigned, &stop, text, base, 1);
  if (result == 0 && end != nullptr) *end = static_cast<const char*>(stop);
  return result;
}
