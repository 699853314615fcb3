/*
 * Holds the bounded C-string helpers to exact answers at their limits. Copy and compare run
 * through tables of cases, while the searches are checked against known offsets in a fixed string.
 * Sizes sit on both sides of a boundary, so an off-by-one changes a result, and null pointers and
 * zero limits have defined answers too.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct CopyCase {
  const char* src;
  uint64_t size;
  int expected;
};

TEST(StrCopy, CopiesOnlyWhatFitsWholeAndNeverTruncates) {
  const CopyCase cases[] = {
      {"123456789", 10, 0},  // 9 bytes + terminator fit exactly
      {"123456789", 9, -1},  // one byte short: refused
      {"123456789", 1, -1},  // only room for a terminator
      {"", 1, 0},            // the empty string needs one byte
      {"", 0, -1},           // size 0 is refused
      {"abc", ~0ULL, 0},     // a huge limit reads only up to the terminator
  };
  for (const CopyCase& c : cases) {
    char dst[16];
    // The fill makes any byte written by a refused copy visible. Sixteen bytes also hold the
    // longest source when the limit passed is larger than the buffer.
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_EQ(v3StrCopy(dst, c.src, c.size), c.expected) << c.src << " size " << c.size;
    if (c.expected == 0) {
      EXPECT_STREQ(dst, c.src);
    } else {
      for (char ch : dst) EXPECT_EQ(ch, 'Z') << "a refused copy must leave the destination untouched";
    }
  }
}

TEST(StrCopy, RefusesMissingArguments) {
  char dst[4] = "xy";
  EXPECT_EQ(v3StrCopy(nullptr, "a", 4), -1);
  EXPECT_EQ(v3StrCopy(dst, nullptr, 4), -1);
  EXPECT_STREQ(dst, "xy");
}

TEST(StrCopy, DoesNotReadPastTheLimitOfAnUnterminatedSource) {
  // Four bytes without a terminator, exactly as large as the destination: refused, and the
  // sanitizer build would flag any read past the fourth byte.
  char src[4] = {'a', 'b', 'c', 'd'};
  // The terminator in the last place lets EXPECT_STREQ read dst after the refusal.
  char dst[4] = {'q', 'q', 'q', 0};
  EXPECT_EQ(v3StrCopy(dst, src, sizeof src), -1);
  EXPECT_STREQ(dst, "qqq");
}

TEST(StrLen, CountsBytesAndAnswersNull) {
  EXPECT_EQ(v3StrLen(nullptr), 0u);
  EXPECT_EQ(v3StrLen(""), 0u);
  EXPECT_EQ(v3StrLen("h\xe9llo"), 5u);
}

struct CmpCase {
  const char* a;
  const char* b;
  uint64_t n;
  int sign;  // -1, 0, +1
};

// Reduces a difference to its sign: 168 gives 1 - 0 = 1, and -1 gives 0 - 1 = -1.
int signOf(int v) { return (v > 0) - (v < 0); }

TEST(StrNCmp, ComparesAtMostNBytesAsUnsigned) {
  const CmpCase cases[] = {
      {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1},  {"abd", "abc", 3, 1}, {"\xe9", "A", 1, 1},
      {"ab", "abc", 5, -1}, {"abc", "abc", 100, 0}, {"", "", 1, 0},       {"a\0x", "a\0y", 3, 0},
  };
  // Bytes count as unsigned: 0xE9 is 233 and sorts after 'A' at 65, where a signed char would be
  // -23. A shared terminator ends the comparison, so the x and y behind it do not matter.
  for (const CmpCase& c : cases) {
    EXPECT_EQ(signOf(v3StrNCmp(c.a, c.b, c.n)), c.sign) << c.a << " vs " << c.b << " n " << c.n;
  }
  EXPECT_EQ(v3StrNCmp("abc", "abd", 3), 'c' - 'd');
  EXPECT_EQ(v3StrNCmp("\xe9", "A", 1), 0xE9 - 0x41);
}

TEST(StrNCmp, NullOrZeroCountAnswersByPointerIdentity) {
  const char* s = "same";
  const char* t = "same";
  // An array has its own storage, so its address differs from that of s. The literals s and t may
  // be merged or not, so they are not compared with each other.
  char other[] = "same";
  EXPECT_EQ(v3StrNCmp(s, other, 0), -1);
  EXPECT_EQ(v3StrNCmp(s, s, 0), 0);
  EXPECT_EQ(v3StrNCmp(nullptr, nullptr, 5), 0);
  EXPECT_EQ(v3StrNCmp(nullptr, t, 5), -1);
  EXPECT_EQ(v3StrNCmp(t, nullptr, 5), -1);
}

TEST(StrChr, FindsWithinLimitAndNeverTheTerminator) {
  const char* s = "key=value";
  EXPECT_EQ(v3StrChr(s, '=', 9), s + 3);
  EXPECT_EQ(v3StrChr(s, '=', 4), s + 3);
  // The '=' has index 3: a limit of 4 still reaches it, a limit of 3 stops just before.
  EXPECT_EQ(v3StrChr(s, '=', 3), nullptr);
  EXPECT_EQ(v3StrChr(s, 0, 20), nullptr);
  EXPECT_EQ(v3StrChr(s, 'e', 0), nullptr);
  EXPECT_EQ(v3StrChr(static_cast<const char*>(nullptr), 'e', 5), nullptr);
  EXPECT_EQ(v3StrChr(s, 'z', 100), nullptr);  // stops at the terminator, not at the limit
  const char* accented = "t\xe9";
  EXPECT_EQ(v3StrChr(accented, 0x1E9, 3), accented + 1) << "only the low 8 bits of c count";
}

TEST(StrStr, MatchStartsWithinLimitAndNeedleMustBeShorterThanIt) {
  const char* hay = "HTTP/1.1 200 OK";
  EXPECT_EQ(v3StrStr(hay, "200", 15), hay + 9);
  EXPECT_EQ(v3StrStr(hay, "200", 10), hay + 9) << "the match may run past the limit";
  // The match begins at index 9, and a limit of n allows starts 0 to n - 1, so 10 finds it and 9
  // does not.
  EXPECT_EQ(v3StrStr(hay, "200", 9), nullptr);
  EXPECT_EQ(v3StrStr(hay, "HTTP", 4), nullptr) << "a needle of length n is refused even at the start";
  EXPECT_EQ(v3StrStr(hay, "HTTP", 5), hay);
  EXPECT_EQ(v3StrStr(hay, "", 15), nullptr);
  EXPECT_EQ(v3StrStr("", "a", 15), nullptr);
  EXPECT_EQ(v3StrStr(static_cast<const char*>(nullptr), "a", 15), nullptr);
  EXPECT_EQ(v3StrStr(hay, nullptr, 15), nullptr);
  EXPECT_EQ(v3StrStr(hay, "OKAY", 100), nullptr);
  EXPECT_EQ(v3StrStr("ab", "b", 0), nullptr);
}

}  // namespace
