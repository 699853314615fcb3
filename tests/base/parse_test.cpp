/*
 * Runs v3Parse over tables of texts and checks the return code, the stored value and the end
 * position, then checks the character classes that give digits their values. Most tables go
 * through runCases, which fills the result with a marker first so that a write can be told from no
 * write. The 128-bit, 16-bit text and argument tests call v3Parse directly. The overflow rule
 * behind many rows is stricter than the type's range: a further digit is refused once the value
 * has reached the maximum divided by the base.
 */
#include "base/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/int128.h"

namespace {

// Both 32-bit halves of the marker are equal, so it also works for a result of four bytes, and it
// differs from the 0 that some failures store.
constexpr uint64_t kUntouched = 0x5A5A5A5A5A5A5A5AULL;

// A failure with rc -1 comes in two forms: text without a usable digit stores 0, while overflow, a
// bad base or a minus sign in an unsigned read leaves the result untouched.
struct Case {
  const char* text;
  uint32_t base;
  int rc;
  uint64_t value;   // what out holds afterwards (kUntouched: not written)
  size_t endIndex;  // where end points on success
};

void runCases(const Case* cases, size_t n, uint64_t size, int isSigned) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "\"" << c.text << "\" base " << c.base);
    uint64_t out = kUntouched;
    const char* end = nullptr;
    // A wrong return code leaves this function at once, so the remaining rows of the table are not
    // run, but the calling test goes on.
    ASSERT_EQ(v3Parse(&out, size, isSigned, &end, c.text, c.base), c.rc);
    if (size == 4) {
      // Only the first four bytes belong to the result; the rest must stay as they were.
      uint32_t low;
      std::memcpy(&low, &out, sizeof(low));
      uint32_t rest;
      std::memcpy(&rest, reinterpret_cast<const char*>(&out) + 4, sizeof(rest));
      EXPECT_EQ(rest, 0x5A5A5A5AU);
      // The cast also cuts kUntouched to 0x5A5A5A5A, so rows that expect no write pass through the
      // same comparison.
      EXPECT_EQ(low, static_cast<uint32_t>(c.value));
    } else {
      EXPECT_EQ(out, c.value);
    }
    if (c.rc == 0) {
      EXPECT_EQ(static_cast<size_t>(end - c.text), c.endIndex);
    } else {
      EXPECT_EQ(end, nullptr);
    }
  }
}

TEST(Parse, Unsigned32Decimal) {
  // The limit is 4294967295 / 10 = 429496729. For 4294967289 the value before the last digit is
  // 429496728, so the digit is taken; for 4294967290 it is 429496729, so the read fails although
  // the number would fit.
  const Case cases[] = {
      {"  42", 10, 0, 42, 4},
      {"+42", 10, 0, 42, 3},
      {"-42", 10, -1, kUntouched, 0},
      {"42abc", 10, 0, 42, 2},
      {"abc", 10, -1, 0, 0},
      {"", 10, -1, 0, 0},
      {"+", 10, -1, 0, 0},
      {"+-5", 10, -1, 0, 0},
      {"4294967289", 10, 0, 4294967289u, 10},
      {"4294967290", 10, -1, kUntouched, 0},  // refused: the value reached the limit before the last digit
      {"4294967295", 10, -1, kUntouched, 0},
      {"99999999999", 10, -1, kUntouched, 0},
      {"0000000000000042", 10, 0, 42, 16},
      {"\t\n\v\f\r \xA0"
       "7",
       10, 0, 7, 8},
      {"\b7", 10, 0, 7, 2},
      {"7.5", 10, 0, 7, 1},
      {"1 2", 10, 0, 1, 1},
  };
  runCases(cases, std::size(cases), 4, 0);
}

TEST(Parse, Bases) {
  // In base 0 the prefix "0x" is consumed first, so "0x" alone has no digits and fails, while base
  // 16 reads the 0 and stops at the x. Letters count from 10 in either case: "zz" in base 36 is 35
  // * 36 + 35 = 1295.
  const Case cases[] = {
      {"ff", 16, 0, 255, 2},
      {"FF", 16, 0, 255, 2},
      {"0x10", 16, 0, 0, 1},  // no prefix handling outside base 0
      {"0x10", 0, 0, 16, 4},
      {"0X1f", 0, 0, 31, 4},
      {"010", 0, 0, 8, 3},
      {"0", 0, 0, 0, 1},
      {"08", 0, 0, 0, 1},  // octal after a leading zero: 8 is not a digit
      {"19", 0, 0, 19, 2},
      {"0x", 0, -1, 0, 0},
      {"0xg", 0, -1, 0, 0},
      {" -1", 0, -1, kUntouched, 0},
      {"1012", 2, 0, 5, 3},
      {"zz", 36, 0, 1295, 2},
      {"ZZ", 36, 0, 1295, 2},
      {"z", 35, -1, 0, 0},
      {"777", 8, 0, 511, 3},
      {"FFFFFFF", 16, 0, 0xFFFFFFF, 7},
      {"FFFFFFFE", 16, -1, kUntouched, 0},  // 0xFFFFFFF reached the limit 0xFFFFFFFF / 16
      {"EFFFFFFF", 16, 0, 0xEFFFFFFF, 8},
      {"42", 1, -1, kUntouched, 0},
      {"42", 37, -1, kUntouched, 0},
  };
  runCases(cases, std::size(cases), 4, 0);
}

TEST(Parse, Signed32) {
  // The limit is now 2147483647 / 10 = 214748364, so the largest magnitude read in base 10 is
  // 2147483639. Negative results are listed as their 32-bit patterns because the table holds
  // unsigned values.
  const Case cases[] = {
      {"-5", 10, 0, static_cast<uint32_t>(-5), 2},
      {"+5", 10, 0, 5, 2},
      {"2147483639", 10, 0, 2147483639u, 10},
      {"2147483640", 10, -1, kUntouched, 0},
      {"-2147483639", 10, 0, static_cast<uint32_t>(-2147483639), 11},
      {"-2147483648", 10, -1, kUntouched, 0},  // the same limit applies to negative reads
      {"-0", 10, 0, 0, 2},
      {"-", 10, -1, 0, 0},
  };
  runCases(cases, std::size(cases), 4, 1);
}

TEST(Parse, SignedFlagIsOneOnly) {
  uint32_t out = 9;
  EXPECT_EQ(v3Parse(&out, 4, 2, nullptr, "-5", 10), -1);  // 2 means unsigned
  EXPECT_EQ(out, 9u);
  EXPECT_EQ(v3Parse(&out, 4, 1, nullptr, "-5", 10), 0);
  EXPECT_EQ(static_cast<int32_t>(out), -5);
}

TEST(Parse, SixtyFourBit) {
  // With 18446744073709551615 / 10 = 1844674407370955161 as the limit, the last decimal accepted
  // ends in 09. The row 4294967296 is 2^32 and shows that the upper half is filled.
  const Case unsignedCases[] = {
      {"18446744073709551609", 10, 0, 18446744073709551609ULL, 20},
      {"18446744073709551610", 10, -1, kUntouched, 0},
      {"FFFFFFFFFFFFFFF", 16, 0, 0xFFFFFFFFFFFFFFFULL, 15},
      {"EFFFFFFFFFFFFFFF", 16, 0, 0xEFFFFFFFFFFFFFFFULL, 16},
      {"FFFFFFFFFFFFFFFF", 16, -1, kUntouched, 0},
      {"4294967296", 10, 0, 4294967296ULL, 10},
  };
  runCases(unsignedCases, std::size(unsignedCases), 8, 0);
  const Case signedCases[] = {
      {"9223372036854775799", 10, 0, 9223372036854775799ULL, 19},
      {"9223372036854775800", 10, -1, kUntouched, 0},
      {"-9223372036854775799", 10, 0, static_cast<uint64_t>(-9223372036854775799LL), 20},
  };
  runCases(signedCases, std::size(signedCases), 8, 1);
}

TEST(Parse, OneHundredTwentyEightBit) {
  // Two different nonzero halves make it visible if a refused read changes either one.
  v3Int128 out{1, 2};
  ASSERT_EQ(v3Parse(&out, 16, 0, nullptr, "340282366920938463463374607431768211449", 10), 0);
  EXPECT_EQ(out.hi, ~0ULL);
  // The accepted number is 2^128 - 7, six below the maximum, so only the low half differs from all
  // ones.
  EXPECT_EQ(out.lo, ~0ULL - 6);
  out = v3Int128{1, 2};
  EXPECT_EQ(v3Parse(&out, 16, 0, nullptr, "340282366920938463463374607431768211450", 10), -1);
  EXPECT_EQ(out.hi, 1u);
  EXPECT_EQ(out.lo, 2u);
  ASSERT_EQ(v3Parse(&out, 16, 0, nullptr, "EFFFFFFFFFFFFFFF0123456789ABCDEF", 16), 0);
  EXPECT_EQ(out.hi, 0xEFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(out.lo, 0x0123456789ABCDEFULL);
  EXPECT_EQ(v3Parse(&out, 16, 0, nullptr, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE", 16), -1);
  ASSERT_EQ(v3Parse(&out, 16, 1, nullptr, "-170141183460469231731687303715884105719", 10), 0);
  // -(2^127 - 9) = 2^127 + 9 as bits.
  EXPECT_EQ(out.hi, 0x8000000000000000ULL);
  EXPECT_EQ(out.lo, 9u);
  EXPECT_EQ(v3Parse(&out, 16, 1, nullptr, "170141183460469231731687303715884105720", 10), -1);
  ASSERT_EQ(v3Parse(&out, 16, 0, nullptr, "18446744073709551616", 10), 0);  // 2^64
  EXPECT_EQ(out.hi, 1u);
  EXPECT_EQ(out.lo, 0u);
}

TEST(Parse, RefusesBadArguments) {
  uint64_t out = kUntouched;
  EXPECT_EQ(v3Parse(nullptr, 4, 0, nullptr, "1", 10), -1);
  EXPECT_EQ(v3Parse(&out, 4, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(v3Parse(&out, 2, 0, nullptr, "1", 10), -1);
  EXPECT_EQ(v3Parse(&out, 0, 0, nullptr, "1", 10), -1);
  EXPECT_EQ(v3Parse(&out, 32, 0, nullptr, "1", 10), -1);
  EXPECT_EQ(v3Parse(&out, 8, 0, nullptr, "1", 1), -1);
  EXPECT_EQ(v3Parse(&out, 8, 0, nullptr, "1", 37), -1);
  // None of the refused calls above may have written anything, whether the size, the base or the
  // text was at fault.
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(v3Parse(&out, 8, 0, nullptr, "1", 2), 0);
  EXPECT_EQ(out, 1u);
}

TEST(Parse, SixteenBitText) {
  uint32_t out = 0;
  const void* end = nullptr;
  const char16_t text[] = u"\u3000\u0663\u0664x";  // ideographic space, Arabic-Indic 3 and 4
  ASSERT_EQ(v3Parse(&out, 4, 0, &end, text, 10, 2), 0);
  EXPECT_EQ(out, 34u);
  // The end position counts in char16_t units: one space and two digits make 3, and the x is left
  // unread.
  EXPECT_EQ(static_cast<const char16_t*>(end), text + 3);
  // Counting this range from zero would read the two characters as 0 and 8 instead of 19.
  const char16_t tamil[] = u"\u0BE7\u0BEF";  // a range that starts at one: 1 and 9
  ASSERT_EQ(v3Parse(&out, 4, 0, nullptr, tamil, 10, 2), 0);
  EXPECT_EQ(out, 19u);
  const char16_t letters[] = u"\u0391\u0392";  // counted from 10: 10 and 11
  ASSERT_EQ(v3Parse(&out, 4, 0, nullptr, letters, 16, 2), 0);
  EXPECT_EQ(out, 10u * 16 + 11);
  // The same letters have the values 10 and 11, too large for base 10, so no digit is found.
  EXPECT_EQ(v3Parse(&out, 4, 0, nullptr, letters, 10, 2), -1);
  const char16_t mixed[] = u"\uFEFF-12";
  int32_t signedOut = 0;
  ASSERT_EQ(v3Parse(&signedOut, 4, 1, nullptr, mixed, 10, 2), 0);
  EXPECT_EQ(signedOut, -12);
  const char16_t prefixed[] = u"0x1F";
  ASSERT_EQ(v3Parse(&out, 4, 0, nullptr, prefixed, 0, 2), 0);
  EXPECT_EQ(out, 31u);
}

TEST(CharClass, EveryKind) {
  // Digit values and the kChar classes share one return value. Some letters go beyond 35, the
  // largest digit of base 36: 0x05EA gives 36 and 0x1842 gives 44, so a caller must still compare
  // the value with its base. Many rows sit on the edges of a range, such as 0x0BE6 just before
  // 0x0BE7.
  const struct {
    uint32_t ch;
    int cls;
  } cases[] = {
      {'0', 0},
      {'9', 9},
      {'A', 10},
      {'a', 10},
      {'Z', 35},
      {'z', 35},
      {8, kCharWhite},
      {9, kCharWhite},
      {13, kCharWhite},
      {' ', kCharWhite},
      {0xA0, kCharWhite},
      {7, kCharInvalid},
      {14, kCharInvalid},
      {'+', kCharSign},
      {'-', kCharSign},
      {'.', kCharPoint},
      {'_', kCharInvalid},
      {0, kCharInvalid},
      {0xFF, kCharInvalid},
      {0x1361, kCharWhite},
      {0x1680, kCharWhite},
      {0x2001, kCharInvalid},
      {0x2002, kCharWhite},
      {0x200B, kCharWhite},
      {0x200C, kCharInvalid},
      {0x202F, kCharWhite},
      {0x3000, kCharWhite},
      {0x303F, kCharWhite},
      {0xFEFF, kCharWhite},
      {0x0660, 0},
      {0x0669, 9},
      {0x0BE7, 1},
      {0x0BEF, 9},
      {0x0BE6, kCharInvalid},
      {0x1369, 1},
      {0x1371, 9},
      {0x1819, 9},
      {0x0391, 10},
      {0x03A5, 30},
      {0x05EA, 36},
      {0x1681, 10},
      {0x1842, 44},
      {0x1843, kCharInvalid},
      {0x0100, kCharInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(v3CharClass(c.ch), c.cls) << std::hex << c.ch;
}

}  // namespace
