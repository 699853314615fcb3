#include "base/format.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/file.h"
#include "base/int128.h"
#include "base/platform/console_output.h"

namespace {

// Work area of one integer conversion: 39 decimal digits hold 2^128 - 1.
constexpr size_t kIntegerDigitsMax = 40;
// Decimal digits of the largest finite double's integer part (about 1.8e308).
constexpr size_t kFloatIntegerDigitsMax = 320;
// Base-10^9 limbs that hold that integer part (35 would do; a little to spare).
constexpr size_t kFloatIntegerLimbs = 40;
constexpr uint32_t kLimbBase = 1000000000;
constexpr uint32_t kDigitsPerLimb = 9;
// Fraction digits of f and F when no precision is given.
constexpr uint64_t kDefaultPrecision = 6;
// Standard output is collected in chunks of this size before it is handed to the stream.
constexpr size_t kConsoleChunk = 512;

const char kHexDigits[] = "0123456789ABCDEF";

// Where the characters of one call go, and how many have gone.
class Sink {
 public:
  Sink(v3File* file, void* buffer, uint32_t width, uint64_t maximum)
      : file_(file), buffer_(buffer), wide_(width == 2), maximum_(maximum) {}
  ~Sink() { flushConsole(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Produces one character; false once the count has reached the maximum (the call must end).
  bool put(uint32_t ch) {
    if (buffer_ != nullptr) {
      if (wide_) {
        static_cast<uint16_t*>(buffer_)[count_] = static_cast<uint16_t>(ch);
      } else {
        static_cast<unsigned char*>(buffer_)[count_] = static_cast<unsigned char>(ch);
      }
    } else if (file_ != nullptr) {
      uint64_t written = 0;
      if (wide_) {
        unsigned char bytes[2];
        v3Store16BE(bytes, static_cast<uint16_t>(ch));
        v3FileWrite(file_, &written, bytes, sizeof(bytes));
      } else {
        const unsigned char byte = static_cast<unsigned char>(ch);
        v3FileWrite(file_, &written, &byte, 1);
      }
    } else {
      console_[consoleUsed_++] = static_cast<char>(ch);
      if (consoleUsed_ == kConsoleChunk) flushConsole();
    }
    ++count_;
    return count_ != maximum_;
  }

  bool putText(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (!put(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
  }

  bool repeat(uint32_t ch, uint64_t times) {
    for (uint64_t i = 0; i < times; ++i) {
      if (!put(ch)) return false;
    }
    return true;
  }

  uint64_t count() const { return count_; }

 private:
  void flushConsole() {
    if (consoleUsed_ == 0) return;
    ConsoleWrite(console_, consoleUsed_);
    consoleUsed_ = 0;
  }

  v3File* file_;
  void* buffer_;
  bool wide_;
  uint64_t maximum_;
  uint64_t count_ = 0;
  char console_[kConsoleChunk];
  size_t consoleUsed_ = 0;
};

// Flags, width and precision of one conversion.
struct Directive {
  bool leftJustify = false;
  bool zeroPad = false;
  uint64_t width = 0;  // 0: none
  bool hasPrecision = false;
  uint64_t precision = 0;
};

// Produces a numeric text: padding, sign, body, padding. `body` is produced by the callback so that
// long fraction parts need no work area; `length` is the body's length without the sign.
template <typename Body>
bool putNumber(Sink& sink, const Directive& conv, bool negative, uint64_t length, Body body) {
  const uint64_t columns = length + (negative ? 1 : 0);
  const uint64_t padding = conv.width > columns ? conv.width - columns : 0;
  if (!conv.leftJustify && !sink.repeat(conv.zeroPad ? '0' : ' ', padding)) return false;
  if (negative && !sink.put('-')) return false;
  if (!body()) return false;
  if (conv.leftJustify && !sink.repeat(' ', padding)) return false;
  return true;
}

bool putDigits(Sink& sink, const Directive& conv, bool negative, const char* digits, size_t length) {
  return putNumber(sink, conv, negative, length, [&] { return sink.putText(digits, length); });
}

// Writes the decimal digits of x at the end of area (kIntegerDigitsMax bytes); returns the first.
char* decimal64(char* areaEnd, uint64_t x) {
  char* p = areaEnd;
  do {
    *--p = static_cast<char>('0' + x % 10);
    x /= 10;
  } while (x != 0);
  return p;
}

// Divides x in place by a divisor below 2^32 over 32-bit limbs; returns the remainder.
uint32_t divideSmall(v3Int128* x, uint32_t divisor) {
  uint32_t limbs[4] = {static_cast<uint32_t>(x->hi >> 32), static_cast<uint32_t>(x->hi),
                       static_cast<uint32_t>(x->lo >> 32), static_cast<uint32_t>(x->lo)};
  uint64_t rem = 0;
  for (uint32_t& limb : limbs) {
    const uint64_t cur = (rem << 32) | limb;
    limb = static_cast<uint32_t>(cur / divisor);
    rem = cur % divisor;
  }
  x->hi = (static_cast<uint64_t>(limbs[0]) << 32) | limbs[1];
  x->lo = (static_cast<uint64_t>(limbs[2]) << 32) | limbs[3];
  return static_cast<uint32_t>(rem);
}

char* decimal128(char* areaEnd, v3Int128 x) {
  char* p = areaEnd;
  const v3Int128 zero{0, 0};
  do {
    uint32_t chunk = divideSmall(&x, kLimbBase);
    const bool more = !v3Int128Eq(x, zero);
    for (uint32_t i = 0; i < kDigitsPerLimb && (more || chunk != 0 || i == 0); ++i) {
      *--p = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  } while (!v3Int128Eq(x, zero));
  return p;
}

char* hex128(char* areaEnd, v3Int128 x) {
  char* p = areaEnd;
  const v3Int128 zero{0, 0};
  do {
    *--p = kHexDigits[x.lo & 0xF];
    x = v3Int128Shr(x, 4);
  } while (!v3Int128Eq(x, zero));
  return p;
}

bool putUnsigned128(Sink& sink, const Directive& conv, v3Int128 x, bool negative, bool hex) {
  char area[kIntegerDigitsMax];
  char* end = area + sizeof(area);
  char* first = hex ? hex128(end, x) : decimal128(end, x);
  return putDigits(sink, conv, negative, first, static_cast<size_t>(end - first));
}

bool putSigned128(Sink& sink, const Directive& conv, v3Int128 x) {
  const bool negative = (x.hi >> 63) != 0;
  // Negation of the most negative value is itself, which read as unsigned is its magnitude.
  if (negative) x = v3Int128Add(v3Int128Not(x), v3Int128FromU32(1));
  return putUnsigned128(sink, conv, x, negative, false);
}

bool putUnsigned64(Sink& sink, const Directive& conv, uint64_t x, bool negative) {
  char area[kIntegerDigitsMax];
  char* end = area + sizeof(area);
  char* first = decimal64(end, x);
  return putDigits(sink, conv, negative, first, static_cast<size_t>(end - first));
}

bool putSigned64(Sink& sink, const Directive& conv, int64_t x) {
  const bool negative = x < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  return putUnsigned64(sink, conv, magnitude, negative);
}

bool putHex64(Sink& sink, const Directive& conv, uint64_t x, uint32_t minDigits) {
  char area[kIntegerDigitsMax];
  char* end = area + sizeof(area);
  char* p = end;
  uint32_t digits = 0;
  do {
    *--p = kHexDigits[x & 0xF];
    x >>= 4;
    ++digits;
  } while (x != 0 || digits < minDigits);
  return putDigits(sink, conv, false, p, static_cast<size_t>(end - p));
}

// NaN and the infinities print the same way in both floating-point notations.
bool putSpecialFloat(Sink& sink, const Directive& conv, double d, bool* handled) {
  *handled = true;
  if (v3IsNaN(d)) return putDigits(sink, conv, false, "NaN", 3);
  const int inf = v3IsInf(d);
  if (inf > 0) return putDigits(sink, conv, false, "+Inf", 4);
  if (inf < 0) return putDigits(sink, conv, false, "-Inf", 4);
  *handled = false;
  return true;
}

// Exact decimal digits of the integer part of a finite, non-negative double, at the end of area.
char* floatIntegerDigits(char* areaEnd, double integerPart) {
  if (integerPart < 18446744073709551616.0) return decimal64(areaEnd, static_cast<uint64_t>(integerPart));
  // integerPart = mantissa * 2^exponent exactly; build it in base 10^9 by doubling.
  uint64_t bits;
  std::memcpy(&bits, &integerPart, sizeof(bits));
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1075;
  const uint64_t mantissa = (bits & 0x000FFFFFFFFFFFFFULL) | (1ULL << 52);
  uint32_t limbs[kFloatIntegerLimbs] = {};
  size_t used = 0;
  for (uint64_t m = mantissa; m != 0; m /= kLimbBase) limbs[used++] = static_cast<uint32_t>(m % kLimbBase);
  for (int i = 0; i < exponent; ++i) {
    uint32_t carry = 0;
    for (size_t k = 0; k < used; ++k) {
      const uint64_t v = static_cast<uint64_t>(limbs[k]) * 2 + carry;
      limbs[k] = static_cast<uint32_t>(v % kLimbBase);
      carry = static_cast<uint32_t>(v / kLimbBase);
    }
    if (carry != 0 && used < kFloatIntegerLimbs) limbs[used++] = carry;
  }
  char* p = areaEnd;
  for (size_t k = 0; k < used; ++k) {
    uint32_t limb = limbs[k];
    const bool last = k + 1 == used;
    for (uint32_t i = 0; i < kDigitsPerLimb && (!last || limb != 0); ++i) {
      *--p = static_cast<char>('0' + limb % 10);
      limb /= 10;
    }
  }
  return p;
}

// Fraction digits, each the integer part of ten times the remaining fraction (cut, not rounded).
bool putFraction(Sink& sink, double fraction, uint64_t digits) {
  for (uint64_t i = 0; i < digits; ++i) {
    fraction *= 10.0;
    const int digit = static_cast<int>(fraction);
    fraction -= digit;
    if (!sink.put(static_cast<uint32_t>('0' + digit))) return false;
  }
  return true;
}

bool putFixed(Sink& sink, const Directive& conv, double d) {
  bool handled = false;
  const bool ok = putSpecialFloat(sink, conv, d, &handled);
  if (handled) return ok;
  const bool negative = d < 0;
  const double magnitude = negative ? -d : d;
  const uint64_t precision = conv.hasPrecision ? conv.precision : kDefaultPrecision;
  double integerPart = magnitude;
  double fraction = 0.0;
  if (magnitude < 4503599627370496.0) {  // below 2^52 a double may have a fraction
    integerPart = static_cast<double>(static_cast<uint64_t>(magnitude));
    fraction = magnitude - integerPart;
  }
  char area[kFloatIntegerDigitsMax];
  char* end = area + sizeof(area);
  char* first = floatIntegerDigits(end, integerPart);
  const uint64_t integerLength = static_cast<uint64_t>(end - first);
  const uint64_t length = integerLength + (precision > 0 ? 1 + precision : 0);
  return putNumber(sink, conv, negative, length, [&] {
    if (!sink.putText(first, integerLength)) return false;
    if (precision == 0) return true;
    return sink.put('.') && putFraction(sink, fraction, precision);
  });
}

bool putScaled(Sink& sink, const Directive& conv, double d) {
  bool handled = false;
  const bool ok = putSpecialFloat(sink, conv, d, &handled);
  if (handled) return ok;
  const bool negative = d < 0;
  double v = negative ? -d : d;
  const uint64_t precision = conv.hasPrecision ? conv.precision : kDefaultPrecision;
  int exponent = 0;
  if (v != 0.0) {
    while (v >= 10.0) {
      v /= 10.0;
      ++exponent;
    }
    while (v < 1.0) {
      v *= 10.0;
      --exponent;
    }
  }
  const int lead = static_cast<int>(v);
  char expArea[kIntegerDigitsMax];
  char* expEnd = expArea + sizeof(expArea);
  char* expFirst = expEnd;
  if (exponent != 0) {
    expFirst = decimal64(expEnd, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent));
    if (exponent < 0) *--expFirst = '-';
    *--expFirst = 'E';
  }
  const uint64_t expLength = static_cast<uint64_t>(expEnd - expFirst);
  const uint64_t length = 2 + precision + expLength;
  return putNumber(sink, conv, negative, length, [&] {
    return sink.put(static_cast<uint32_t>('0' + lead)) && sink.put('.') &&
           putFraction(sink, v - lead, precision) && sink.putText(expFirst, expLength);
  });
}

// Reads the format one character at a time in either width.
class FormatReader {
 public:
  FormatReader(const void* format, bool wide) : format_(format), wide_(wide) {}
  uint32_t next() {
    const uint32_t ch = wide_ ? static_cast<const uint16_t*>(format_)[pos_]
                              : static_cast<const unsigned char*>(format_)[pos_];
    ++pos_;
    return ch;
  }
  // Steps back over the character just read, so that it is read again.
  void back() { --pos_; }

 private:
  const void* format_;
  bool wide_;
  size_t pos_ = 0;
};

bool isDigit(uint32_t ch) { return ch >= '0' && ch <= '9'; }

// Produces one conversion's output. False when the call must end (cap reached).
bool convert(Sink& sink, uint32_t letter, const Directive& conv, bool wide, va_list* args) {
  switch (letter) {
    case '%':
      return sink.put('%');
    case 'c': {
      const unsigned ch = static_cast<unsigned>(va_arg(*args, int));
      return sink.put(wide ? (ch & 0xFFFF) : (ch & 0xFF));
    }
    case 's': {
      const void* text = va_arg(*args, const void*);
      if (text == nullptr || !conv.hasPrecision) return true;
      for (uint64_t i = 0; i < conv.precision; ++i) {
        const uint32_t ch =
            wide ? static_cast<const uint16_t*>(text)[i] : static_cast<const unsigned char*>(text)[i];
        if (ch == 0) break;
        if (!sink.put(ch)) return false;
      }
      return true;
    }
    case 'b': {
      const unsigned char* bytes = va_arg(*args, const unsigned char*);
      if (bytes == nullptr || !conv.hasPrecision) return true;
      for (uint64_t i = 0; i < conv.precision; ++i) {
        if (!sink.put(bytes[i])) return false;
      }
      return true;
    }
    case 'u':
      return putUnsigned64(sink, conv, va_arg(*args, uint32_t), false);
    case 'v':
      return putUnsigned64(sink, conv, va_arg(*args, uint64_t), false);
    case 'w':
      return putUnsigned128(sink, conv, va_arg(*args, v3Int128), false, false);
    case 'i':
      return putSigned64(sink, conv, va_arg(*args, int32_t));
    case 'j':
      return putSigned64(sink, conv, va_arg(*args, int64_t));
    case 'k':
      return putSigned128(sink, conv, va_arg(*args, v3Int128));
    case 'X':
      return putHex64(sink, conv, va_arg(*args, uint32_t), 1);
    case 'Y':
      return putHex64(sink, conv, va_arg(*args, uint64_t), 1);
    case 'Z':
      return putUnsigned128(sink, conv, va_arg(*args, v3Int128), false, true);
    case 'p':
      return putHex64(sink, conv, va_arg(*args, uint32_t), 8);
    case 'f':
      return putFixed(sink, conv, va_arg(*args, double));
    case 'F':
      return putScaled(sink, conv, va_arg(*args, double));
    default:
      return true;  // unknown letters print nothing and take no argument
  }
}

// An int argument taken as a width or precision: false for a negative one, which counts as none.
bool countArgument(va_list* args, uint64_t* count) {
  const int n = va_arg(*args, int);
  *count = n > 0 ? static_cast<uint64_t>(n) : 0;
  return n >= 0;
}

uint64_t formatEngine(v3File* file, void* buffer, uint32_t width, uint64_t maximum, const void* format,
                      va_list* args) {
  if (format == nullptr || maximum == 0) return 0;
  const bool wide = width == 2;
  Sink sink(file, buffer, width, maximum);
  FormatReader reader(format, wide);
  for (;;) {
    uint32_t ch = reader.next();
    if (ch == 0) break;
    if (ch != '%') {
      if (!sink.put(ch)) break;
      continue;
    }
    Directive conv;
    bool inWidth = false;  // a "0" now is part of the width, not the zero flag
    bool ended = false;
    for (;;) {
      ch = reader.next();
      if (ch == 0) {
        ended = true;
        break;
      }
      if (ch == '-') {
        conv.leftJustify = true;
        inWidth = true;
      } else if (ch == '0' && !inWidth) {
        conv.zeroPad = true;
        inWidth = true;
      } else if (isDigit(ch)) {
        conv.width = inWidth ? conv.width * 10 + (ch - '0') : ch - '0';
        inWidth = true;
      } else if (ch == '*') {
        countArgument(args, &conv.width);  // a negative width is none, as 0 is
        inWidth = false;
      } else if (ch == '.') {
        // A precision counts only when digits or "*" follow the point.
        ch = reader.next();
        if (ch == '*') {
          conv.hasPrecision = countArgument(args, &conv.precision);
        } else if (isDigit(ch)) {
          conv.hasPrecision = true;
          conv.precision = 0;
          while (isDigit(ch)) {
            conv.precision = conv.precision * 10 + (ch - '0');
            ch = reader.next();
          }
          reader.back();
        } else {
          reader.back();
        }
      } else {
        break;
      }
    }
    if (ended) break;
    if (!convert(sink, ch, conv, wide, args)) break;
  }
  return sink.count();
}

}  // namespace

uint64_t v3FormatV(v3File* file, void* buffer, uint32_t width, uint64_t maximum, const void* format,
                   va_list args) {
  va_list copy;
  va_copy(copy, args);
  const uint64_t count = formatEngine(file, buffer, width, maximum, format, &copy);
  va_end(copy);
  return count;
}

uint64_t v3VFormat(char* buffer, uint64_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  uint64_t count = 0;
  if (size > 1) count = v3FormatV(nullptr, buffer, 1, size - 1, format, args);
  buffer[count] = '\0';
  return count;
}

uint64_t v3Format(char* buffer, uint64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const uint64_t count = v3VFormat(buffer, size, format, args);
  va_end(args);
  return count;
}

uint64_t v3Printf(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const uint64_t count = v3FormatV(nullptr, nullptr, 1, kFormatUnlimited, format, args);
  va_end(args);
  ConsoleFlush();
  return count;
}

uint64_t v3FilePrintf(v3File* file, const char* format, ...) {
  if (file == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const uint64_t count = v3FormatV(file, nullptr, 1, kFormatUnlimited, format, args);
  va_end(args);
  return count;
}
