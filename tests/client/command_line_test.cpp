/*
 * Runs ParseCommandLine over lists of words and checks what it returns, what it leaves in the
 * caller's ClientRun, what it prints, and which global settings it switches. Those settings and
 * the log verbosity belong to the whole process, so the table's fixture resets them before and
 * after each case, and the test that loops over verbosities does so itself. The remaining tests
 * cover a null run request, an empty argument list, the licence option that ends the process, the
 * program name cut from a path, and the usage text, for which the name in the settings is swapped
 * and put back.
 */
#include "client/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client_run.h"
#include "client/expected_usage.h"
#include "config/client_settings.h"
#include "log/log.h"

namespace {

// Resets the switches that Flags reads, plus the verbosity. The program name is left alone, which
// is why the PrintUsage tests save and restore it themselves.
void ResetCommandLineSettings() {
  ClientSettings& s = Settings();
  s.localConfig = s.pauseAfterUnit = s.forceAsm = s.advMethods = s.betaTeam = s.internal = s.serviceMode =
      false;
  LogSetVerbosity(kVerbosityDefault);
}

// The settings that options switch on, as one comparable word.
std::string Flags() {
  // The words come out in the order of these checks, not in the order of the command line, and
  // each ends in a space. Expected strings therefore need the trailing space, as in "local ".
  const ClientSettings& s = Settings();
  std::string flags;
  if (s.localConfig) flags += "local ";
  if (s.pauseAfterUnit) flags += "pause ";
  if (s.forceAsm) flags += "forceasm ";
  if (s.advMethods) flags += "advmethods ";
  if (s.betaTeam) flags += "betateam ";
  if (s.internal) flags += "internal ";
  if (s.serviceMode) flags += "service ";
  return flags;
}

// When result is -1, only the result and the console text are compared, so the other fields of
// such a row are mere fillers.
struct ParseCase {
  std::vector<const char*> words;  // after the program's own path
  int result;
  uint32_t mode;
  uint32_t unit;
  uint32_t sendIndex;
  uint32_t verbosity;
  const char* flags;
  const char* console;
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {
 protected:
  void SetUp() override { ResetCommandLineSettings(); }
  void TearDown() override { ResetCommandLineSettings(); }
};

TEST_P(ParseCommandLineTest, ReadsEveryOption) {
  const ParseCase& c = GetParam();
  // No null pointer follows the last word, so the parser has to go by the count. For {"-delete"}
  // the count is 2, and reading argv[2] in search of the argument would run past the vector.
  std::vector<const char*> argv{"/opt/q/qwk3"};
  argv.insert(argv.end(), c.words.begin(), c.words.end());
  // An option that does not touch a field leaves these starting values in it: {"-verbosity", "5"}
  // still expects kModeNormal, unit 0 and sendIndex 0.
  ClientRun run{kModeNormal, 0, 0};
  testing::internal::CaptureStdout();
  const int result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &run);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(console, c.console);
  if (c.result == 0) {
    EXPECT_EQ(run.mode, c.mode);
    EXPECT_EQ(run.unit, c.unit);
    EXPECT_EQ(run.sendIndex, c.sendIndex);
    EXPECT_EQ(LogVerbosity(), c.verbosity);
    EXPECT_EQ(Flags(), c.flags);
  }
}

// Numbers are read from the leading digits: "3rd" gives 3 and "abc" gives 0. -send writes both
// unit and sendIndex, so "all" gives 1 and 0, and a later "7" gives 0 and 7. -delete writes the
// unit but keeps sendIndex, so "-send 3 -delete 5" ends with unit 5 and sendIndex 3. Options take
// effect as they are read: the -local message is printed even though a later word fails the parse.
INSTANTIATE_TEST_SUITE_P(
    Options, ParseCommandLineTest,
    ::testing::Values(
        ParseCase{{}, 0, kModeNormal, 0, 0, 3, "", ""},
        ParseCase{{"-config"}, 0, kModeConfigure, 0, 0, 3, "", "Quillwork User Configuration\n\n"},
        ParseCase{{"-local"}, 0, kModeNormal, 0, 0, 3, "local ", "Using local directory for work files\n"},
        ParseCase{{"-delete", "9"}, 0, kModeDelete, 9, 0, 3, "", ""},
        ParseCase{{"-delete", "0"}, 0, kModeDelete, 0, 0, 3, "", ""},
        ParseCase{{"-delete", "abc"}, 0, kModeDelete, 0, 0, 3, "", ""},
        ParseCase{{"-delete", "3rd"}, 0, kModeDelete, 3, 0, 3, "", ""},
        ParseCase{
            {"-delete", "10"}, -1, 0, 0, 0, 0, "", "Error: Argument to -delete out of range. Must be <10"},
        ParseCase{
            {"-delete", "-1"}, -1, 0, 0, 0, 0, "", "Error: Argument to -delete out of range. Must be <10"},
        ParseCase{{"-delete", "99999999999"},
                  -1,
                  0,
                  0,
                  0,
                  0,
                  "",
                  "Error: Argument to -delete out of range. Must be <10"},
        ParseCase{{"-delete"}, -1, 0, 0, 0, 0, "", "Error: -delete must be followed by an argument\n"},
        ParseCase{{"-verbosity", "5"}, 0, kModeNormal, 0, 0, 5, "", ""},
        ParseCase{{"-verbosity", "9"}, 0, kModeNormal, 0, 0, 9, "", ""},
        ParseCase{{"-verbosity", "1"}, 0, kModeNormal, 0, 0, 1, "", ""},
        ParseCase{{"-verbosity", "5", "-verbosity", "2"}, 0, kModeNormal, 0, 0, 2, "", ""},
        // A word the parser refuses altogether leaves the verbosity as it was.
        ParseCase{{"-verbosity", "-5"}, 0, kModeNormal, 0, 0, 3, "", ""},
        ParseCase{
            {"-verbosity", "0"}, -1, 0, 0, 0, 0, "", "Error: Verbosity must be between 1 (min) and 9 (max)"},
        ParseCase{
            {"-verbosity", "10"}, -1, 0, 0, 0, 0, "", "Error: Verbosity must be between 1 (min) and 9 (max)"},
        ParseCase{
            {"-verbosity", "x"}, -1, 0, 0, 0, 0, "", "Error: Verbosity must be between 1 (min) and 9 (max)"},
        ParseCase{{"-verbosity"}, -1, 0, 0, 0, 0, "", "Error: -verbosity must be followed by an argument\n"},
        ParseCase{{"-queueinfo"}, 0, kModeQueueInfo, 0, 0, 3, "", ""},
        ParseCase{{"-send", "all"}, 0, kModeSend, 1, 0, 3, "", ""},
        ParseCase{{"-send", "4"}, 0, kModeSend, 0, 4, 3, "", ""},
        ParseCase{{"-send", "ALL"}, 0, kModeSend, 0, 0, 3, "", ""},
        ParseCase{{"-send", "all", "-send", "7"}, 0, kModeSend, 0, 7, 3, "", ""},
        ParseCase{{"-send"}, -1, 0, 0, 0, 0, "", "Error: -send must be followed by an argument\n"},
        ParseCase{{"-pause", "-forceasm", "-advmethods", "-betateam", "-internal", "-service"},
                  0,
                  kModeNormal,
                  0,
                  0,
                  3,
                  "pause forceasm advmethods betateam internal service ",
                  ""},
        // Modes are one value: the last mode option wins.
        ParseCase{
            {"-config", "-queueinfo"}, 0, kModeQueueInfo, 0, 0, 3, "", "Quillwork User Configuration\n\n"},
        ParseCase{
            {"-queueinfo", "-config"}, 0, kModeConfigure, 0, 0, 3, "", "Quillwork User Configuration\n\n"},
        ParseCase{{"-delete", "2", "-send", "all"}, 0, kModeSend, 1, 0, 3, "", ""},
        ParseCase{{"-send", "3", "-delete", "5"}, 0, kModeDelete, 5, 3, 3, "", ""},
        ParseCase{{"-licence"}, -1, 0, 0, 0, 0, "", "Bad argument: -licence\n"},
        ParseCase{{"-Config"}, -1, 0, 0, 0, 0, "", "Bad argument: -Config\n"},
        ParseCase{{"-configure"}, -1, 0, 0, 0, 0, "", "Bad argument: -configure\n"},
        ParseCase{{"-local", "%s%n"},
                  -1,
                  0,
                  0,
                  0,
                  0,
                  "",
                  "Using local directory for work files\nBad argument: %s%n\n"},
        ParseCase{{""}, -1, 0, 0, 0, 0, "", "Bad argument: \n"}));

// The table above does not look at the verbosity of failing rows; this test does. The stored
// number is not clamped: "100" leaves 100, and "x" counts as 0.
TEST(ParseCommandLine, VerbosityOutsideTheRangeIsStoredBeforeTheParseFails) {
  // The bad-argument shutdown that follows then logs at the verbosity the user asked for.
  const struct {
    const char* word;
    uint32_t stored;
  } cases[] = {{"10", 10}, {"0", 0}, {"x", 0}, {"100", 100}};
  for (const auto& c : cases) {
    // Without a reset in each round, the row for "x" would pass on the 0 that the row before it
    // left behind.
    ResetCommandLineSettings();
    const char* argv[] = {"qwk3", "-verbosity", c.word};
    ClientRun run{kModeNormal, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseCommandLine(3, argv, &run), -1) << c.word;
    // The text is not compared, but it has to be fetched: GoogleTest allows one stdout capture at
    // a time, and the next round starts another.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(LogVerbosity(), c.stored) << c.word;
  }
  ResetCommandLineSettings();
}

// The word list itself is valid here, so the -1 can only come from the null run pointer.
TEST(ParseCommandLine, MissingRunRequestFails) {
  const char* argv[] = {"qwk3"};
  EXPECT_EQ(ParseCommandLine(1, argv, nullptr), -1);
}

// With a count of 0 even argv[0] must not be read, since argv is null. The run request keeps its
// normal mode.
TEST(ParseCommandLine, NoWordsAtAllIsNormalWork) {
  ClientRun run{kModeNormal, 0, 0};
  EXPECT_EQ(ParseCommandLine(0, nullptr, &run), 0);
  EXPECT_EQ(run.mode, kModeNormal);
}

// The parser ends the process itself, so the call has to run in a death test's child. The bad word
// behind -license shows that parsing stops there: had it gone on, the call would have returned
// instead of exiting with 0. The empty pattern accepts whatever is on stderr.
TEST(ParseCommandLineDeathTest, LicencePrintsAndEndsWithStatusZero) {
  const char* argv[] = {"qwk3", "-license", "-bogus"};
  ClientRun run{kModeNormal, 0, 0};
  EXPECT_EXIT(ParseCommandLine(3, argv, &run), ::testing::ExitedWithCode(0), "");
}

struct NameCase {
  const char* firstWord;
  const char* name;
};

class ProgramNameTest : public ::testing::TestWithParam<NameCase> {};

// Slash and backslash both count as separators on every platform, even mixed: "./a/b\c" gives "c".
// A path ending in a separator gives an empty name, while a null path gives the fallback "qwk3".
TEST_P(ProgramNameTest, IsTheWordBehindTheLastSeparator) {
  EXPECT_STREQ(ProgramNameFromPath(GetParam().firstWord), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramNameTest,
                         ::testing::Values(NameCase{"C:\\x\\y\\client.exe", "client.exe"},
                                           NameCase{"/opt/q/client", "client"}, NameCase{"client", "client"},
                                           NameCase{"./a/b\\c", "c"}, NameCase{"dir/", ""},
                                           NameCase{nullptr, "qwk3"}));

// The usage text contains the program name, so the name is fixed first to make the output
// comparable with a constant.
TEST(PrintUsage, TextByteForByte) {
  const char* saved = Settings().programName;
  Settings().programName = "qwk3";
  testing::internal::CaptureStdout();
  PrintUsage();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kExpectedUsage);
  Settings().programName = saved;
}

// The name has 36 characters, 26 letters and 10 digits. The first 30 are the letters and "0123",
// and the searched text continues directly behind them, so a longer or shorter cut would not
// match.
TEST(PrintUsage, ShowsAtMostThirtyCharactersOfTheName) {
  const char* saved = Settings().programName;
  Settings().programName = "abcdefghijklmnopqrstuvwxyz0123456789";
  testing::internal::CaptureStdout();
  PrintUsage();
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("\nUsage:   abcdefghijklmnopqrstuvwxyz0123 [-mode]\n\n"), std::string::npos);
  Settings().programName = saved;
}

}  // namespace
