#include "base/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VisibleText, ControlsAreShownEscapedAndEverythingElseStays) {
  struct Case {
    std::string in;
    bool keepLayout;
    std::string out;
  };
  const Case cases[] = {
      {"plain text, 42 % & \\ ~", false, "plain text, 42 % & \\ ~"},
      {"\x1b]0;title\x07", false, "\\x1b]0;title\\x07"},
      {"\x1b[2J\x1b[H", false, "\\x1b[2J\\x1b[H"},
      {std::string("a\0b", 3), false, "a\\x00b"},
      {"cr\rback\bdel\x7f", false, "cr\\x0dback\\x08del\\x7f"},
      {"tab\tline\n", false, "tab\\x09line\\x0a"},
      {"tab\tline\n", true, "tab\tline\n"},
      {"\r\n", true, "\\x0d\n"},
      // C1 controls: encoded as UTF-8 and as stray bytes.
      {"\xc2\x9b"
       "31m \xc2\x85",
       false, "\\u009b31m \\u0085"},
      {"\x9b"
       "2J \x90",
       false, "\\x9b2J \\x90"},
      // Letters whose UTF-8 form holds bytes 0x80 to 0x9F stay as they are.
      {"J\xc3\xbcrgen \xe2\x82\xac \xc2\xa0 \xf0\x9f\x98\x80", false,
       "J\xc3\xbcrgen \xe2\x82\xac \xc2\xa0 \xf0\x9f\x98\x80"},
      // Other bytes outside UTF-8 are no controls.
      {"Latin-1 \xfc \xa0", false, "Latin-1 \xfc \xa0"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v3VisibleText(c.in, c.keepLayout), c.out) << c.in;
  }
}

}  // namespace
