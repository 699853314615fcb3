/*
 * Checks the text formatting engine v3FormatV and its wrappers for buffers, the console and files.
 * Small variadic helpers run one format call each and hand back what was produced, and many tests
 * collect those results in a table that check compares with the expected text. The expectations
 * fix a dialect that differs from C printf: strings need a precision, the conversion letter alone
 * selects the argument size, unknown letters print nothing, and zero padding goes in front of the
 * sign. Later tests cover output caps, null and zero-size arguments, 16-bit text, and the counts
 * returned for console and file output.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/file.h"
#include "base/int128.h"
#include "support/test_files.h"

namespace {

constexpr size_t kBufferSize = 1024;

// The '#' fill gives the terminator check its meaning: a zero at buffer[count] must have been
// written by v3VFormat. Building the string from count keeps embedded zero bytes, which the %b
// cases compare.
std::string fmt(const char* format, ...) {
  char buffer[kBufferSize];
  std::memset(buffer, '#', sizeof(buffer));
  va_list args;
  va_start(args, format);
  const uint64_t count = v3VFormat(buffer, sizeof(buffer), format, args);
  va_end(args);
  EXPECT_EQ(buffer[count], '\0');
  return std::string(buffer, count);
}

// The engine with a cap, into a buffer that is not terminated by it.
std::string capped(uint64_t maximum, const char* format, ...) {
  // The output must stay shorter than this buffer, because buffer[count] is read after the call.
  // With kFormatUnlimited only the shortness of the formatted text ensures that.
  char buffer[kBufferSize];
  std::memset(buffer, '#', sizeof(buffer));
  va_list args;
  va_start(args, format);
  const uint64_t count = v3FormatV(nullptr, buffer, 1, maximum, format, args);
  va_end(args);
  EXPECT_EQ(buffer[count], '#') << "the engine wrote past its count";
  return std::string(buffer, count);
}

// Runs the engine with a character width of 2. The cap and the returned count are in 16-bit units,
// not bytes, so count can be used directly as the string length.
std::u16string wide(const char16_t* format, ...) {
  uint16_t buffer[kBufferSize];
  va_list args;
  va_start(args, format);
  const uint64_t count = v3FormatV(nullptr, buffer, 2, kBufferSize, format, args);
  va_end(args);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), count);
}

// The high half comes first. As a signed number kMin128 is -2^127, whose magnitude has no positive
// signed counterpart.
constexpr v3Int128 kMax128{~0ULL, ~0ULL};
constexpr v3Int128 kMin128{1ULL << 63, 0};

// Each got is computed while the table is being initialised, so the formatting is finished before
// check runs. A mismatch is reported under its name and the remaining rows are still compared.
struct Case {
  const char* name;
  std::string got;
  std::string want;
};

void check(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(cases[i].got, cases[i].want) << cases[i].name;
}

// A string without a precision prints nothing but still consumes its argument, so "%s%u" with
// "abc" and 7 gives "7". With a precision, %s stops at the terminator or the limit, whichever
// comes first, while %b copies exactly that many bytes, zeros included.
TEST(Format, StringsNeedAPrecision) {
  const char bytes[] = {'a', '\0', 'b', 'c'};
  const Case cases[] = {
      {"no precision", fmt("[%s]", "abc"), "[]"},
      {"cut", fmt("%.3s", "abcdef"), "abc"},
      {"star precision", fmt("%.*s", 2, "xyz"), "xy"},
      {"ends at terminator", fmt("%.5s", "ab"), "ab"},
      {"null pointer", fmt("[%.5s]", static_cast<const char*>(nullptr)), "[]"},
      {"point without digits", fmt("[%.s]", "abc"), "[]"},
      {"width ignored", fmt("[%8.2s]", "abc"), "[ab]"},
      {"argument still taken", fmt("%s%u", "abc", 7u), "7"},
      {"bytes with zeros", fmt("%.4b", bytes), std::string("a\0bc", 4)},
      {"bytes without precision", fmt("[%b]%u", bytes, 3u), "[]3"},
      {"char low byte", fmt("%c", 0x141), "A"},
      {"char ignores width", fmt("[%5c]", 'x'), "[x]"},
  };
  check(cases, std::size(cases));
}

// There are no length modifiers: in "%lc" the l is itself an unknown conversion and the c is plain
// text. Since an unknown letter takes no argument, "%d%u" with a single 5 passes that 5 to %u.
TEST(Format, UnknownLettersPrintNothingAndTakeNoArgument) {
  const Case cases[] = {
      {"d", fmt("%d%u", 5u), "5"},
      {"x l h", fmt("a%xb%lc%hd%u", 9u), "abcd9"},
      {"unknown with flags", fmt("%-08q%u", 1u), "1"},
      {"percent", fmt("100%%"), "100%"},
      {"terminator inside conversion", fmt("ab%05"), "ab"},
      {"terminator after point", fmt("ab%."), "ab"},
      {"lone percent at end", fmt("ab%"), "ab"},
  };
  check(cases, std::size(cases));
}

// Zero padding counts the sign as part of the text: -42 in width 5 becomes "00-42", not "-0042" as
// in C. After a minus flag a 0 is merely the first digit of the width, and left alignment fills
// with spaces even if the zero flag came earlier. A negative star width means no width, not left
// alignment.
TEST(Format, IntegerWidthsAndPadding) {
  const Case cases[] = {
      {"width", fmt("%5u", 42u), "   42"},
      {"left", fmt("%-5u|", 42u), "42   |"},
      {"zero pad before sign", fmt("%05i", -42), "00-42"},
      {"space pad negative", fmt("%5i", -42), "  -42"},
      {"left negative", fmt("%-5i|", -42), "-42  |"},
      {"zero after minus is width", fmt("%-05u|", 42u), "42   |"},
      {"zero inside width", fmt("%10u", 7u), "         7"},
      {"zero flag and left", fmt("%0-5u|", 42u), "42   |"},
      {"narrow width", fmt("%1u", 12345u), "12345"},
      {"star width", fmt("%*u", 5, 42u), "   42"},
      {"star width zero", fmt("%*u", 0, 42u), "42"},
      {"star negative is none", fmt("%*u", -5, 42u), "42"},
      {"zero then star", fmt("%0*u", 5, 42u), "00042"},
      {"flags cleared", fmt("%5u%u", 1u, 2u), "    12"},
      {"user id", fmt("%016Y", uint64_t{1234}), "00000000000004D2"},
      {"hex zero", fmt("%Y", uint64_t{0}), "0"},
      {"hex", fmt("%X", 255u), "FF"},
      {"address", fmt("%u.%u.%u.%u", 127u, 0u, 0u, 1u), "127.0.0.1"},
      {"two digits", fmt("%02u", 7u), "07"},
      {"pointer", fmt("%p", 0xABu), "000000AB"},
      {"pointer width", fmt("%10p", 0xABu), "  000000AB"},
  };
  check(cases, std::size(cases));
}

// The letters u, v and w take unsigned 32, 64 and 128 bits; i, j and k are their signed
// counterparts and X, Y and Z the hexadecimal ones. The caller must pass exactly that size, or the
// following conversions read the wrong argument.
TEST(Format, WidthNamedLettersTakeTheirOwnSize) {
  const Case cases[] = {
      {"u max", fmt("%u", 0xFFFFFFFFu), "4294967295"},
      {"v max", fmt("%v", ~0ULL), "18446744073709551615"},
      {"w max", fmt("%w", kMax128), "340282366920938463463374607431768211455"},
      {"i min", fmt("%i", INT32_MIN), "-2147483648"},
      {"j min", fmt("%j", INT64_MIN), "-9223372036854775808"},
      {"k min", fmt("%k", kMin128), "-170141183460469231731687303715884105728"},
      {"k minus one", fmt("%k", v3Int128FromS64(-1)), "-1"},
      {"w of minus one", fmt("%w", v3Int128FromS64(-1)), "340282366920938463463374607431768211455"},
      {"w crossing a chunk", fmt("%w", v3Int128{0, 10000000000000000000ULL}), "10000000000000000000"},
      {"w 2^64", fmt("%w", v3Int128{1, 0}), "18446744073709551616"},
      {"w zero", fmt("%w", v3Int128{0, 0}), "0"},
      {"w zero inside", fmt("%w", v3Int128{0, 1000000000ULL}), "1000000000"},
      {"X max", fmt("%X", 0xFFFFFFFFu), "FFFFFFFF"},
      {"Y max", fmt("%Y", ~0ULL), "FFFFFFFFFFFFFFFF"},
      {"Z max", fmt("%Z", kMax128), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {"Z across halves", fmt("%Z", v3Int128{0xA, 0x1}), "A0000000000000001"},
      // Each letter takes exactly its own argument size: a following conversion still lines up.
      {"mixed", fmt("%v|%u|%w|%i|%Z|%j", ~0ULL, 3u, v3Int128{0, 5}, -4, v3Int128{1, 0}, int64_t{-9}),
       "18446744073709551615|3|5|-4|10000000000000000|-9"},
      {"k padded", fmt("%06k", v3Int128FromS64(-12)), "000-12"},
  };
  check(cases, std::size(cases));
}

// Extra digits are cut, so 0.999 with two digits gives "0.99" where C would round to "1.00". A
// point without digits or a negative star precision falls back to six digits.
TEST(Format, FixedNotationCutsDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"default", fmt("%f", 1.5), "1.500000"},
      {"cut not rounded", fmt("%.2f", 0.999), "0.99"},
      {"precision zero", fmt("%.0f", 3.9), "3"},
      {"negative", fmt("%f", -2.25), "-2.250000"},
      {"zero pad before sign", fmt("%08.2f", -1.5), "000-1.50"},
      {"width", fmt("%6.1f", 2.5), "   2.5"},
      {"zero", fmt("%.3f", 0.0), "0.000"},
      {"point without digits", fmt("%.f", 0.5), "0.500000"},
      {"star precision", fmt("%.*f", 2, 1.5), "1.50"},
      {"negative star precision is none", fmt("%.*f", -1, 1.5), "1.500000"},
      {"large", fmt("%.1f", 1e20), "100000000000000000000.0"},
      {"NaN", fmt("%f", std::nan("")), "NaN"},
      {"plus infinity", fmt("%f", inf), "+Inf"},
      {"minus infinity", fmt("%f", -inf), "-Inf"},
  };
  check(cases, std::size(cases));
}

TEST(Format, FixedNotationPrintsHugeIntegerPartsExactly) {
  // The integer part of a double is exact; the C library prints it exactly as well.
  for (double d : {1.8446744073709552e19, 1e300, std::numeric_limits<double>::max(), 123456789012345678e10}) {
    // The largest double has 309 integer digits, so 400 characters hold it with its terminator.
    // These values have no fraction, so the rounding of snprintf and the cutting of %.0f cannot
    // disagree.
    char want[400];
    std::snprintf(want, sizeof(want), "%.0f", d);
    EXPECT_EQ(fmt("%.0f", d), want);
  }
}

// One digit stands before the point, and the exponent is left out when it is zero: 5.0 gives
// "5.000000" but 250.0 gives "2.50E2". Precision zero still keeps the point. In width 13,
// "-5.000000E-1" has 12 characters, so a single zero goes before the sign.
TEST(Format, ScaledNotation) {
  const Case cases[] = {
      {"half", fmt("%F", 0.5), "5.000000E-1"},
      {"five", fmt("%F", 5.0), "5.000000"},
      {"zero", fmt("%F", 0.0), "0.000000"},
      {"point at precision zero", fmt("%.0F", 5.0), "5."},
      {"positive exponent", fmt("%.2F", 250.0), "2.50E2"},
      {"small", fmt("%.3F", 0.0625), "6.250E-2"},
      {"negative", fmt("%F", -0.5), "-5.000000E-1"},
      {"zero padded", fmt("%013F", -0.5), "0-5.000000E-1"},
      {"NaN", fmt("%F", std::nan("")), "NaN"},
      {"infinity", fmt("%F", -std::numeric_limits<double>::infinity()), "-Inf"},
  };
  check(cases, std::size(cases));
}

// The cap counts padding and sign too: "%05i" with -42 would be "00-42", and a cap of 3 leaves
// "00-".
TEST(Format, CapStopsEvenInsideAConversion) {
  const Case cases[] = {
      {"literal", capped(3, "abcdef"), "abc"},
      {"inside number", capped(3, "%05i", -42), "00-"},
      {"inside string", capped(4, "x%.9s", "abcdef"), "xabc"},
      {"inside padding", capped(2, "%-9u|", 1u), "1 "},
      {"exact fit", capped(2, "%u", 42u), "42"},
      {"unlimited", capped(kFormatUnlimited, "%u", 42u), "42"},
  };
  check(cases, std::size(cases));
  char buffer[4] = {'#', '#', '#', '#'};
  // One of the four bytes is kept for the terminator, so three digits fit. The return value is the
  // length actually stored, not the six characters the full text would need as with snprintf.
  EXPECT_EQ(v3Format(buffer, sizeof(buffer), "%u", 123456u), 3u);
  EXPECT_STREQ(buffer, "123");
}

// Takes the format as an untyped pointer and returns only the count, for calls expected to produce
// nothing.
uint64_t engine(uint64_t maximum, const void* format, ...) {
  char buffer[16];
  va_list args;
  va_start(args, format);
  const uint64_t count = v3FormatV(nullptr, buffer, 1, maximum, format, args);
  va_end(args);
  return count;
}

TEST(Format, MissingArgumentsAndZeroSizes) {
  EXPECT_EQ(engine(10, nullptr), 0u);
  EXPECT_EQ(engine(0, "abc"), 0u);
  EXPECT_EQ(v3Format(nullptr, 10, "abc"), 0u);
  char buffer[2] = {'#', '#'};
  // Size 0 leaves no room even for a terminator, so the buffer must stay untouched; size 1 holds
  // the terminator alone.
  EXPECT_EQ(v3Format(buffer, 0, "abc"), 0u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(v3Format(buffer, 1, "abc"), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(v3Format(buffer, 2, nullptr), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(v3Printf(nullptr), 0u);
  EXPECT_EQ(v3FilePrintf(nullptr, "abc"), 0u);
}

// With width 2, %s reads a 16-bit string and %c keeps the whole 16-bit value. The input of %b
// remains bytes, each widened without sign: 0xFF becomes 0x00FF.
TEST(Format, SixteenBitText) {
  EXPECT_EQ(wide(u"%u-%.2s", 42u, u"xyz"), u"42-xy");
  EXPECT_EQ(wide(u"%c", 0x263A), u"\u263A");
  EXPECT_EQ(wide(u"%05i", -42), u"00-42");
  EXPECT_EQ(wide(u"\u00E9%d%Y", uint64_t{0xBEEF}), u"\u00E9BEEF");
  const char bytes[] = {'\x01', '\xFF'};
  EXPECT_EQ(wide(u"%.2b", bytes), std::u16string(u"\u0001\u00FF"));
}

TEST(Format, ConsoleOutput) {
  ::testing::internal::CaptureStdout();
  // The %s has no precision, so "hidden" is consumed but not printed, and 3 still reaches %u.
  const uint64_t count = v3Printf("id %016Y%s %u\n", uint64_t{255}, "hidden", 3u);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "id 00000000000000FF 3\n");
  EXPECT_EQ(count, out.size());
  // Longer than the stream chunk, so that chunk boundaries are crossed.
  ::testing::internal::CaptureStdout();
  const uint64_t longCount = v3Printf("%.*s|%1500u|", 700, std::string(1000, 'a').c_str(), 5u);
  const std::string longOut = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(longOut, std::string(700, 'a') + "|" + std::string(1499, ' ') + "5|");
  EXPECT_EQ(longCount, longOut.size());
}

class FormatFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  qwktest::TempDir dir_;
};

// Sends output to the file instead of a buffer, with a selectable character width that
// v3FilePrintf does not offer.
uint64_t fileEngine(v3File* file, uint32_t width, const void* format, ...) {
  va_list args;
  va_start(args, format);
  const uint64_t count = v3FormatV(file, nullptr, width, kFormatUnlimited, format, args);
  va_end(args);
  return count;
}

TEST_F(FormatFileTest, WritesEveryCharacterIntoTheFile) {
  const std::string path = dir_ / "out.txt";
  v3File file{};
  ASSERT_EQ(v3FileOpen(&file, path.c_str(), kFileReplace, kFileLockNone), 0);
  const std::string text = "[]\nuser=someone\nteam=42\n";
  EXPECT_EQ(v3FilePrintf(&file, "[%s]\nuser=%.30s\nteam=%u\n", "x", "someone", 42u), text.size());
  // Two characters are counted although four bytes reach the file. Each 16-bit unit is stored high
  // byte first, so U+263A becomes 26 3A.
  EXPECT_EQ(fileEngine(&file, 2, u"A\u263A"), 2u);
  ASSERT_EQ(v3FileClose(&file), 0);
  // The explicit length 4 is needed because the expected tail begins with a zero byte. The literal
  // is split so that "A" is not read as another digit of the hex escape.
  EXPECT_EQ(qwktest::ReadFileText(path), text + std::string("\x00"
                                                            "A"
                                                            "\x26\x3A",
                                                            4));
}

TEST_F(FormatFileTest, CountsCharactersEvenWhenWritesFail) {
  // A file opened for reading only refuses every write; the formatting still runs to the end.
  const std::string path = dir_ / "ro.txt";
  qwktest::WriteFileText(path, "keep");
  v3File file{};
  ASSERT_EQ(v3FileOpen(&file, path.c_str(), kFileRead, kFileLockNone), 0);
  // The count is that of "12-34", so it cannot tell a caller whether the file took the text.
  EXPECT_EQ(v3FilePrintf(&file, "%u-%u", 12u, 34u), 5u);
  ASSERT_EQ(v3FileClose(&file), 0);
  EXPECT_EQ(qwktest::ReadFileText(path), "keep");
}

}  // namespace
