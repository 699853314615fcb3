/*
 * Checks the one-line text form of control requests and replies through tables of literal lines.
 * Accepted requests are decoded, compared field by field and encoded again, so decoder and encoder
 * must agree byte for byte. Refused requests are matched on the exact wording of the reason, which
 * makes those messages part of the contract. Replies are more lenient to read, but are still
 * written as one bounded line.
 */
#include "steer/control_codec.h"

#include <gtest/gtest.h>

namespace {

TEST(ControlCodec, RequestsTravelBothWays) {
  struct Case {
    const char* line;
    ControlVerb verb;
    bool persist;
    uint64_t forSeconds;
  };
  const Case cases[] = {
      {"pause\n", ControlVerb::kPause, false, 0},
      {"pause --persist\n", ControlVerb::kPause, true, 0},
      {"resume\n", ControlVerb::kResume, false, 0},
      {"resume --for 2h\n", ControlVerb::kResume, false, 7200},
      {"resume --for 90m\n", ControlVerb::kResume, false, 5400},
      {"resume --for 61s\n", ControlVerb::kResume, false, 61},
      {"finish\n", ControlVerb::kFinish, false, 0},
      {"stop\n", ControlVerb::kStop, false, 0},
      {"send\n", ControlVerb::kSend, false, 0},
      {"status\n", ControlVerb::kStatus, false, 0},
      {"schedule\n", ControlVerb::kSchedule, false, 0},
      {"reload\n", ControlVerb::kReload, false, 0},
  };
  for (const Case& c : cases) {
    ControlRequest request;
    std::string why;
    ASSERT_TRUE(DecodeControlRequest(c.line, &request, &why)) << c.line << why;
    EXPECT_EQ(request.verb, c.verb) << c.line;
    EXPECT_EQ(request.persist, c.persist) << c.line;
    EXPECT_EQ(request.forSeconds, c.forSeconds) << c.line;
    // The encoder has to choose the unit by itself, since the request holds seconds alone: 7200
    // comes back as "2h", 5400 is no whole number of hours and gives "90m", and 61 fits neither
    // unit and stays "61s".
    EXPECT_EQ(EncodeControlRequest(request), c.line);
  }
}

TEST(ControlCodec, RefusesAnythingElse) {
  struct Case {
    // A std::string, because one row holds a NUL byte: built with its length of 7 it keeps the "x"
    // and line end that a C string would lose.
    std::string line;
    const char* why;
  };
  const Case cases[] = {
      {"", "empty request"},
      {"\n", "empty request"},
      {"Pause\n", "unknown request \"Pause\""},
      {"pause  --persist\n", "request is not single-spaced words"},
      {"pause --for 2h\n", "\"pause\" does not take \"--for\""},
      {"stop now\n", "\"stop\" does not take \"now\""},
      {"resume --for\n", "\"resume\" does not take \"--for\""},
      {"resume --for 8d\n", "\"8d\" is no duration of at most 7 days (such as 90m or 2h)"},
      {"resume --for 2x\n", "\"2x\" is no duration of at most 7 days (such as 90m or 2h)"},
      {"resume --for 0h\n", "\"0h\" is no duration of at most 7 days (such as 90m or 2h)"},
      {"send /etc/passwd\n", "\"send\" does not take \"/etc/passwd\""},
      {"stop\tx\n", "request is not plain words"},
      {std::string("stop\0x\n", 7), "request is not plain words"},
      {std::string(kControlRequestMaxBytes, 'a'), "request too long"},
  };
  for (const Case& c : cases) {
    ControlRequest request;
    std::string why;
    EXPECT_FALSE(DecodeControlRequest(c.line, &request, &why)) << c.line;
    EXPECT_EQ(why, c.why) << c.line;
  }
}

TEST(ControlCodec, RepliesKeepOneLine) {
  // The line end inside the text would split the reply in two for a reader that takes one line, so
  // it is written as a space.
  ControlReply reply{ControlStatus::kRefused, "no core\nruns"};
  EXPECT_EQ(EncodeControlReply(reply), "refused no core runs\n");
  ControlReply back;
  std::string why;
  ASSERT_TRUE(DecodeControlReply("ok {\"state\":\"paused\"}\n", &back, &why));
  EXPECT_EQ(back.status, ControlStatus::kOk);
  EXPECT_EQ(back.text, "{\"state\":\"paused\"}");
  // A bare status word is a whole reply: neither the line end nor a text is required, and the text
  // is then empty.
  ASSERT_TRUE(DecodeControlReply("error", &back, &why));
  EXPECT_EQ(back.status, ControlStatus::kError);
  EXPECT_EQ(back.text, "");
  EXPECT_FALSE(DecodeControlReply("maybe so\n", &back, &why));
  EXPECT_EQ(why, "the reply has no status word");
  // The limit covers the whole encoded line, status word included, and a longer text is cut rather
  // than refused.
  EXPECT_EQ(EncodeControlReply({ControlStatus::kOk, std::string(2 * kControlReplyMaxBytes, 'x')}).size(),
            kControlReplyMaxBytes);
}

}  // namespace
