/*
 * Checks the versioned key=value text that holds published state, and the steering facts stored in
 * it. Entries are an ordered list of pairs, and encoding followed by decoding must return the same
 * list. The encoder drops entries it could not write readably, whereas the decoder refuses the
 * whole text at the first damage and says where. Steering facts are a layer above: they become
 * entries and are read back from them.
 */
#include "steer/state_file.h"

#include <gtest/gtest.h>

#include "steer/steering_state.h"

namespace {

TEST(StateFile, EncodesAndDecodesEntriesInTheirOrder) {
  const StateEntries entries = {{"pid", "42"}, {"steer.state", "paused"}, {"confine.rules", "a b, c"}};
  const std::string text = EncodeStateFile(entries);
  EXPECT_EQ(text, "qwk3-state 1\npid=42\nsteer.state=paused\nconfine.rules=a b, c\n");
  StateEntries back;
  std::string why;
  ASSERT_TRUE(DecodeStateFile(text, &back, &why)) << why;
  EXPECT_EQ(back, entries);
}

TEST(StateFile, EncodeLeavesOutWhatCouldNotBeReadBack) {
  // The first three are dropped for an uppercase key, a line end in the value and an empty key. An
  // empty value is fine and is written as "b=".
  const StateEntries entries = {{"Upper", "x"}, {"a", "line\nbreak"}, {"", "x"}, {"b", ""}, {"ok", "1"}};
  EXPECT_EQ(EncodeStateFile(entries), "qwk3-state 1\nb=\nok=1\n");
}

TEST(StateFile, DecodeRefusesDamagedText) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"", "it is empty"},
      {"qwk3-state 2\npid=1\n", "it does not begin with \"qwk3-state 1\""},
      {"qwk3-state 1\npid=1", "line 2 has no line end"},
      {"qwk3-state 1\npid\n", "line 2 is not a key=value entry of its own"},
      {"qwk3-state 1\nPID=1\n", "line 2 is not a key=value entry of its own"},
      {"qwk3-state 1\npid=1\npid=2\n", "line 3 is not a key=value entry of its own"},
      {"qwk3-state 1\npid=1\ra\n", "line 2 is not a key=value entry of its own"},
  };
  for (const Case& c : cases) {
    StateEntries entries;
    std::string why;
    EXPECT_FALSE(DecodeStateFile(c.text, &entries, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
  StateEntries entries;
  std::string why;
  // This text also lacks a line end, yet the size is what gets reported, so the length is tested
  // first.
  EXPECT_FALSE(
      DecodeStateFile(std::string("qwk3-state 1\n") + std::string(kStateFileMaxBytes, 'a'), &entries, &why));
  EXPECT_EQ(why, "longer than 16384 bytes");
  // One byte over the limit for a single value; the refusal matters here, not its wording.
  EXPECT_FALSE(
      DecodeStateFile("qwk3-state 1\nk=" + std::string(kStateValueMaxBytes + 1, 'v') + "\n", &entries, &why));
}

TEST(SteeringState, EntriesReadBackAsTheFacts) {
  SteeringFacts facts;
  facts.state = SteerState::kPaused;
  facts.pausedBy = {"manual", "battery"};
  facts.persist = true;
  StateEntries entries = SteeringEntries(facts);
  // The reasons are joined by commas in the order given, and reading splits them back into the
  // same list.
  EXPECT_EQ(*StateFind(entries, "steer.paused_by"), "manual,battery");
  SteeringFacts back;
  std::string why;
  ASSERT_TRUE(ReadSteeringEntries(entries, &back, &why)) << why;
  EXPECT_EQ(back.state, SteerState::kPaused);
  EXPECT_EQ(back.pausedBy, facts.pausedBy);
  EXPECT_TRUE(back.persist);

  EXPECT_FALSE(ReadSteeringEntries({{"pid", "1"}}, &back, &why));
  EXPECT_EQ(why, "it has no steer.state");
  // A state word that is not known is refused rather than mapped to a default.
  EXPECT_FALSE(ReadSteeringEntries({{"steer.state", "dozing"}}, &back, &why));
  EXPECT_EQ(why, "steer.state \"dozing\" is no state this reader knows");
}

}  // namespace
