/*
 * Checks how the core's argument words become options: the defaults, the ways the lifeline may
 * arrive, the full set of switches, and lines that must be rejected. Each check hands a fresh
 * CoreOptions and error string to ParseCoreOptions, which returns 0 on success. A rejected line
 * must return kExitBadArguments and also leave a message in the error string.
 */
#include "samplecore/core_options.h"

#include <gtest/gtest.h>

namespace samplecore {
namespace {

TEST(CoreOptions, TheClientsDefaultCommandLine) {
  // As the client's process start splits "QwkCore_a.exe -dir work/ -suffix 03 -lifeline 4242\n".
  CoreOptions o;
  std::string error;
  ASSERT_EQ(ParseCoreOptions({"-dir", "work/", "-suffix", "03", "-lifeline", "4242"}, &o, &error), 0)
      << error;
  EXPECT_EQ(o.dir, "work/");
  EXPECT_EQ(o.suffix, "03");
  EXPECT_EQ(o.lifeline, 4242u);
  // Nothing on this command line sets the values from here on, so they are the defaults.
  EXPECT_FALSE(o.cleanup);
  EXPECT_EQ(o.cpu, 100u);
  EXPECT_EQ(o.priority, 0);
}

TEST(CoreOptions, TheLifelineWithItsLineFeedInOneWordOrTwo) {
  // A word may hold several options or end in the line feed, so splitting has to happen inside
  // words too. In the last row the line feed is a word of its own and must count as nothing.
  const std::vector<std::string> lines[] = {
      {"-dir", "work/", "-suffix", "03", "-lifeline", "4242\n"},
      {"-dir", "work/", "-suffix", "03", "-lifeline 4242\n"},
      {"-dir work/ -suffix 03 -lifeline 4242\n"},
      {"-dir", "work/", "-suffix", "03", "-lifeline", "4242", "\n"},
  };
  for (const auto& words : lines) {
    CoreOptions o;
    std::string error;
    ASSERT_EQ(ParseCoreOptions(words, &o, &error), 0) << error;
    EXPECT_EQ(o.lifeline, 4242u);
    EXPECT_EQ(o.suffix, "03");
  }
}

TEST(CoreOptions, EveryOption) {
  CoreOptions o;
  std::string error;
  ASSERT_EQ(ParseCoreOptions({"-dir", "/tmp/w", "-suffix", "09", "-cleanup", "-priority", "-5", "-cpu", "40",
                              "-noassembly", "-notermcheck", "-service", "-forceasm", "-lifeline", "77\n"},
                             &o, &error),
            0)
      << error;
  // The directory was given without a trailing slash and gains one.
  EXPECT_EQ(o.dir, "/tmp/w/");
  EXPECT_EQ(o.suffix, "09");
  EXPECT_TRUE(o.cleanup);
  // The word after -priority is taken as its value even though it begins with a dash like an
  // option.
  EXPECT_EQ(o.priority, -5);
  EXPECT_EQ(o.cpu, 40u);
  EXPECT_TRUE(o.noAssembly);
  EXPECT_TRUE(o.noTermCheck);
  EXPECT_TRUE(o.service);
  EXPECT_TRUE(o.forceAsm);
  EXPECT_EQ(o.lifeline, 77u);
}

TEST(CoreOptions, UnrecognisedCommandLinesGive115) {
  // Both -dir and -suffix are required, and numbers must be used up to their last character, so
  // "50%" and "12x" fail although they begin with digits.
  const std::vector<std::string> lines[] = {
      {},
      {"-dir", "work/"},
      {"-suffix", "03"},
      {"-dir", "work/", "-suffix"},
      {"-dir", "work/", "-suffix", "03", "-bogus"},
      {"-dir", "work/", "-suffix", "../03"},
      {"-dir", "work/", "-suffix", "0a"},
      {"-dir", "work/", "-suffix", "123456789"},
      {"-dir", "work/", "-suffix", "03", "-cpu", "0"},
      {"-dir", "work/", "-suffix", "03", "-cpu", "101"},
      {"-dir", "work/", "-suffix", "03", "-cpu", "50%"},
      {"-dir", "work/", "-suffix", "03", "-priority", "high"},
      {"-dir", "work/", "-suffix", "03", "-lifeline"},
      {"-dir", "work/", "-suffix", "03", "-lifeline", "0"},
      {"-dir", "work/", "-suffix", "03", "-lifeline", "-4"},
      {"-dir", "work/", "-suffix", "03", "-lifeline", "12x"},
  };
  for (const auto& words : lines) {
    CoreOptions o;
    std::string error;
    EXPECT_EQ(ParseCoreOptions(words, &o, &error), kExitBadArguments) << ::testing::PrintToString(words);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace samplecore
