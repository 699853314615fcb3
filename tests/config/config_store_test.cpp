/*
 * Tests the configuration store: parsing text into sections and entries, looking up and changing
 * values, and saving to a file. Most tests write a small file, load it into the fixture's store,
 * change it through v3ConfigSet and compare the saved bytes. Together they fix the rules that
 * callers depend on, such as prefix matching, entry order and what ends a parse. The file-level
 * tests cover permissions, the wiping of replaced content and hard links. Random texts and
 * concurrent threads finish the set.
 */
#include "config/config_store.h"

#include <sys/stat.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config_test_util.h"
#include "gtest/gtest.h"

namespace {

using config_test::ConfigDirTest;
using qwktest::ReadFileText;
using qwktest::WriteFileText;

// Holds one store for each test. RoundTrip and repeated loads reuse it, relying on a load to
// replace whatever the store held before.
class ConfigStoreTest : public ConfigDirTest {
 protected:
  void TearDown() override {
    // Releases the store's content before the base fixture cleans up.
    v3ConfigClear(&store_);
    ConfigDirTest::TearDown();
  }
  // Loads text through a file and saves it back; the saved bytes.
  std::string RoundTrip(const std::string& text) {
    WriteFileText("in.cfg", text);
    EXPECT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
    EXPECT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
    return ReadFileText("out.cfg");
  }
  ConfigStore store_{};
};

// A missing file gives -2, while a null store or an empty file gives -1. A null file name gives 0
// on an empty store but -1 once the store has content.
TEST_F(ConfigStoreTest, LoadResults) {
  EXPECT_EQ(v3ConfigLoad(&store_, "missing.cfg"), -2);
  EXPECT_EQ(v3ConfigLoad(nullptr, "missing.cfg"), -1);
  EXPECT_EQ(v3ConfigLoad(&store_, nullptr), 0);
  WriteFileText("empty.cfg", "");
  EXPECT_EQ(v3ConfigLoad(&store_, "empty.cfg"), -1);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", "v"), 0);
  EXPECT_EQ(v3ConfigLoad(&store_, nullptr), -1);
  // A file without any header loads as an empty store.
  WriteFileText("plain.cfg", "k=v\n");
  EXPECT_EQ(v3ConfigLoad(&store_, "plain.cfg"), 0);
  EXPECT_EQ(store_.sectionCount, 0u);
}

TEST_F(ConfigStoreTest, BytesLoadAsTheSameFileWouldAndNeedNotEnd) {
  // The text is copied: the caller's bytes need no terminator and may go once loaded.
  std::string text = "[settings]\nusername=a|b\nteam=7\n\n[http]\nproxy_port=8080\n";
  ASSERT_EQ(v3ConfigLoadText(&store_, text.data(), text.size()), 0);
  // Overwrites the caller's bytes without changing their number. A store that still pointed into
  // them would now return x's.
  text.assign(text.size(), 'x');
  EXPECT_STREQ(v3ConfigGet(&store_, "settings", "username"), "a|b");
  EXPECT_STREQ(v3ConfigGet(&store_, "settings", "team"), "7");
  EXPECT_STREQ(v3ConfigGet(&store_, "http", "proxy_port"), "8080");
  // Zero bytes are refused in the same way as an empty file.
  EXPECT_EQ(v3ConfigLoadText(&store_, text.data(), 0), -1);
  EXPECT_EQ(v3ConfigLoadText(&store_, nullptr, 3), -1);
  EXPECT_EQ(v3ConfigLoadText(nullptr, text.data(), text.size()), -1);
}

// One text to parse and the exact bytes a save must then produce. An empty saved text means that
// nothing was kept.
struct RoundTripCase {
  const char* name;
  const char* input;
  const char* saved;
};

class ConfigRoundTripTest : public ConfigStoreTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ConfigRoundTripTest, SavesWhatWasParsed) { EXPECT_EQ(RoundTrip(GetParam().input), GetParam().saved); }

// The writer ends each section with an empty line, whether or not the input had one. A line
// without "=" ends the whole parse, so "junk" also loses the section [b] behind it. A last line
// without a line feed is dropped, and a header followed by a carriage return is not a header. Only
// the first "=" splits a line, so "k=v=w" has the value "v=w". Repeated keys and sections stay
// separate and in order.
INSTANTIATE_TEST_SUITE_P(
    Parse, ConfigRoundTripTest,
    ::testing::Values(
        RoundTripCase{"ByteForByte", "[a]\nk=v\n\n[b]\nx=y\n\n", "[a]\nk=v\n\n[b]\nx=y\n\n"},
        RoundTripCase{"MissingFinalEmptyLine", "[a]\nk=v\n\n[b]\nx=y\n", "[a]\nk=v\n\n[b]\nx=y\n\n"},
        RoundTripCase{"TextBeforeFirstHeader", "hello world\nno=header\n[a]\nk=v\n", "[a]\nk=v\n\n"},
        RoundTripCase{"HeaderThenEmptyLineStops", "[a]\n\n[b]\nx=y\n", ""},
        RoundTripCase{"LastLineWithoutLineFeed", "[a]\nk=v\nlast=line", "[a]\nk=v\n\n"},
        RoundTripCase{"LineWithoutEqualsStops", "[a]\nk=v\njunk\nx=y\n[b]\nz=1\n", "[a]\nk=v\n\n"},
        RoundTripCase{"ValueMayHoldEquals", "[a]\nk=v=w\n", "[a]\nk=v=w\n\n"},
        RoundTripCase{"CarriageReturnHeaderEndsParse", "[a]\r\nk=v\r\n", ""},
        RoundTripCase{"DuplicatesKept", "[a]\nk=1\nk=2\n[a]\nk=3\n", "[a]\nk=1\nk=2\n\n[a]\nk=3\n\n"},
        RoundTripCase{"OpenBracketWithoutClose", "[a]\nk=v\n[broken\nx=y\n", "[a]\nk=v\n\n"},
        RoundTripCase{"OnlyAnOpenBracket", "[", ""}, RoundTripCase{"HeaderAtVeryEnd", "[a]", ""}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST_F(ConfigStoreTest, OpenBracketNeverReadsPastText) {
  // The store's buffer ends right after the text; a sanitizer build catches any read beyond it.
  struct Case {
    const char* text;
    const char* value;  // of a/k after the load
  };
  // A null value means that the key must not be found. In the last two cases the broken header
  // must not cost the entry that was read before it.
  for (const Case& c : {Case{"[", nullptr}, Case{"[a", nullptr}, Case{"x[", nullptr}, Case{"[a]\nk", nullptr},
                        Case{"[a]\nk=v\n[", "v"}, Case{"[a]\nk=v\n[b\nx=y", "v"}}) {
    WriteFileText("in.cfg", c.text);
    // Malformed text still loads with 0; it just yields fewer entries.
    EXPECT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0) << c.text;
    const char* value = v3ConfigGet(&store_, "a", "k");
    EXPECT_EQ(value == nullptr ? std::string("<none>") : std::string(value),
              c.value == nullptr ? std::string("<none>") : std::string(c.value))
        << c.text;
  }
}

// The line splits at "=" into the key "k " and the value " v", with nothing trimmed. Asking for
// "k" succeeds only because it is a prefix of "k ". The sign itself belongs to neither part, so "k
// =" finds nothing.
TEST_F(ConfigStoreTest, SpacesAroundEqualsBelongToKeyAndValue) {
  WriteFileText("in.cfg", "[a]\nk = v\n");
  ASSERT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
  ASSERT_NE(v3ConfigGet(&store_, "a", "k"), nullptr);
  EXPECT_STREQ(v3ConfigGet(&store_, "a", "k"), " v");
  EXPECT_STREQ(v3ConfigGet(&store_, "a", "k "), " v");
  EXPECT_EQ(v3ConfigGet(&store_, "a", "k ="), nullptr);
}

// A lookup matches when the name asked for is a prefix of the stored one, and the first match in
// file order wins. So "team" finds teamname and returns "x", although an exact team=3 follows.
// Empty names match nothing, a name longer than the stored one fails, and case counts.
TEST_F(ConfigStoreTest, PrefixMatching) {
  WriteFileText("in.cfg", "[settings]\nteamname=x\nteam=3\n[httpd]\nhostname=h\n");
  ASSERT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
  EXPECT_STREQ(v3ConfigGet(&store_, "settings", "team"), "x");
  EXPECT_STREQ(v3ConfigGet(&store_, "set", "teamn"), "x");
  EXPECT_STREQ(v3ConfigGet(&store_, "http", "host"), "h");
  EXPECT_EQ(v3ConfigGet(&store_, "settings", ""), nullptr);
  EXPECT_EQ(v3ConfigGet(&store_, "", "team"), nullptr);
  EXPECT_EQ(v3ConfigGet(&store_, "settingsx", "team"), nullptr);
  EXPECT_EQ(v3ConfigGet(&store_, "Settings", "team"), nullptr);
  // Set goes through the same matching: it changes the first matching key.
  ASSERT_EQ(v3ConfigSet(&store_, "settings", "team", "y"), 0);
  EXPECT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  EXPECT_EQ(ReadFileText("out.cfg"), "[settings]\nteamname=y\nteam=3\n\n[httpd]\nhostname=h\n\n");
}

// Setting null deletes only the first match. The lookup then goes past the deleted entry and the
// rest of its section to the second [a], which still holds "2".
TEST_F(ConfigStoreTest, GetPassesDeletedEntriesIntoLaterSections) {
  WriteFileText("in.cfg", "[a]\nk=1\n[a]\nk=2\n");
  ASSERT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", nullptr), 0);
  EXPECT_STREQ(v3ConfigGet(&store_, "a", "k"), "2");
}

TEST_F(ConfigStoreTest, RevivingDeletedEntryKeepsItsPlace) {
  WriteFileText("in.cfg", "[a]\nfirst=1\nk=original\nlast=3\n");
  ASSERT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", nullptr), 0);
  EXPECT_EQ(v3ConfigGet(&store_, "a", "k"), nullptr);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  EXPECT_EQ(ReadFileText("out.cfg"), "[a]\nfirst=1\nlast=3\n\n");
  // Taken while k is deleted. The count must stay the same afterwards, because setting the key
  // again reuses the old slot instead of adding one.
  const uint32_t entries = store_.sections[0].entryCount;
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", "new"), 0);
  EXPECT_EQ(store_.sections[0].entryCount, entries);
  // "new" fits into the room of "original", so the entry goes back to the loaded state.
  EXPECT_EQ(store_.sections[0].entries[1].state, kConfigEntryLoaded);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  EXPECT_EQ(ReadFileText("out.cfg"), "[a]\nfirst=1\nk=new\nlast=3\n\n");
  // A revived value longer than the original gets storage of its own, still in place.
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", nullptr), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", "a much longer value than before"), 0);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  EXPECT_EQ(ReadFileText("out.cfg"), "[a]\nfirst=1\nk=a much longer value than before\nlast=3\n\n");
}

// The value grows from 2 to 10 characters and then shrinks to 3. Every change must land in the
// same entry, so k stays ahead of the key added later.
TEST_F(ConfigStoreTest, SettingTwiceLongerKeepsOneEntry) {
  ASSERT_EQ(v3ConfigSet(&store_, "s", "k", "ab"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "s", "k", "abcdefghij"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "s", "other", "1"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "s", "k", "xyz"), 0);
  EXPECT_EQ(store_.sectionCount, 1u);
  EXPECT_EQ(store_.sections[0].entryCount, 2u);
  EXPECT_EQ(store_.sections[0].origin, kConfigSectionAdded);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  EXPECT_EQ(ReadFileText("out.cfg"), "[s]\nk=xyz\nother=1\n\n");
}

// Covers a loaded and an added section that have both lost all their entries. Writing their bare
// headers would do harm: a header followed by an empty line ends the parse, and [b] would be lost
// at the next load.
TEST_F(ConfigStoreTest, SectionWithAllEntriesDeletedIsNotWritten) {
  WriteFileText("in.cfg", "[a]\nk=1\nj=2\n[b]\nx=y\n");
  ASSERT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", nullptr), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "j", nullptr), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "new", "gone", "1"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "new", "gone", nullptr), 0);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  EXPECT_EQ(ReadFileText("out.cfg"), "[b]\nx=y\n\n");
}

TEST_F(ConfigStoreTest, ValuesAreCutAtTheirFirstLineBreak) {
  // A line break in a value would start a line of its own in the file: a new key or section.
  WriteFileText("in.cfg", "[s]\nold=a value longer than any below\n");
  ASSERT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
  const struct {
    const char* key;
    const char* value;
    const char* kept;
  } cases[] = {
      {"new", "Eve\n[servers]\nprimary=127.0.0.9", "Eve"},
      {"old", "Eve\r\n[servers]", "Eve"},  // replaced in the loaded entry's own room
      {"cr", "a\rb", "a"},
      {"first", "\nx", ""},
  };
  // Either break character ends the value, so "Eve\r\n[servers]" keeps "Eve" without the carriage
  // return. A break at the very start leaves an empty value, which is still saved as "first=".
  for (const auto& c : cases) {
    ASSERT_EQ(v3ConfigSet(&store_, "s", c.key, c.value), 0) << c.key;
    EXPECT_STREQ(v3ConfigGet(&store_, "s", c.key), c.kept) << c.key;
  }
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  // The changed entry old keeps its place at the top, and the new keys follow in the order they
  // were set.
  EXPECT_EQ(ReadFileText("out.cfg"), "[s]\nold=Eve\nnew=Eve\ncr=a\nfirst=\n\n");
}

// A null section or key is an error, whereas a null value is a valid request to delete.
TEST_F(ConfigStoreTest, SetRefusesMissingArguments) {
  EXPECT_EQ(v3ConfigSet(nullptr, "a", "k", "v"), -1);
  EXPECT_EQ(v3ConfigSet(&store_, nullptr, "k", "v"), -1);
  EXPECT_EQ(v3ConfigSet(&store_, "a", nullptr, "v"), -1);
  EXPECT_EQ(v3ConfigSave(nullptr, "out.cfg"), -1);
  EXPECT_EQ(v3ConfigSave(&store_, nullptr), -1);
  EXPECT_EQ(v3ConfigGet(nullptr, "a", "k"), nullptr);
}

TEST_F(ConfigStoreTest, LoadReplacesEarlierContent) {
  ASSERT_EQ(v3ConfigSet(&store_, "old", "k", "v"), 0);
  WriteFileText("in.cfg", "[a]\nk=v\n");
  ASSERT_EQ(v3ConfigLoad(&store_, "in.cfg"), 0);
  EXPECT_EQ(v3ConfigGet(&store_, "old", "k"), nullptr);
  EXPECT_STREQ(v3ConfigGet(&store_, "a", "k"), "v");
}

TEST_F(ConfigStoreTest, SaveIsOwnerOnlyAndLeavesNoTemporaryFile) {
  WriteFileText("out.cfg", "[old]\nsecret=1\n\n");
  // Starts from wider permissions, so that 0600 after the save cannot have been taken over from
  // the old file.
  ASSERT_EQ(chmod("out.cfg", 0644), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", "v"), 0);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  struct stat st;
  ASSERT_EQ(stat("out.cfg", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileText("out.cfg"), "[a]\nk=v\n\n");
  std::string listing;
  // The -A option also lists names that start with a dot, so a hidden temporary file would be
  // noticed.
  FILE* ls = popen("ls -A", "r");
  ASSERT_NE(ls, nullptr);
  char line[256];
  while (fgets(line, sizeof line, ls) != nullptr) listing += line;
  pclose(ls);
  EXPECT_EQ(listing, "out.cfg\n");
}

TEST_F(ConfigStoreTest, SaveOverwritesReplacedContentWithZeros) {
  WriteFileText("out.cfg", "[old]\nproxy_passwd=hunter2\n\n");
  // A descriptor held across the save still sees the replaced file, which must now be zeros.
  int fd = open("out.cfg", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", "v"), 0);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  // Larger than the 28 bytes of old text, so the count returned also shows that the replaced file
  // kept its length.
  char old[64] = {};
  ssize_t n = pread(fd, old, sizeof old, 0);
  close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(std::string("[old]\nproxy_passwd=hunter2\n\n").size()));
  for (ssize_t i = 0; i < n; ++i) EXPECT_EQ(old[i], 0) << "byte " << i;
}

// The counterpart of the wiping test: when the old file has a second name, its content is still in
// use, and zeroing it would destroy backup.cfg.
TEST_F(ConfigStoreTest, SaveKeepsContentOfAnotherHardLink) {
  WriteFileText("out.cfg", "[old]\nk=1\n\n");
  ASSERT_EQ(link("out.cfg", "backup.cfg"), 0);
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", "v"), 0);
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  EXPECT_EQ(ReadFileText("backup.cfg"), "[old]\nk=1\n\n");
  EXPECT_EQ(ReadFileText("out.cfg"), "[a]\nk=v\n\n");
}

TEST_F(ConfigStoreTest, SaveIntoMissingDirectoryFailsAndWritesNothing) {
  ASSERT_EQ(v3ConfigSet(&store_, "a", "k", "v"), 0);
  // The same code that a load returns for a missing file.
  EXPECT_EQ(v3ConfigSave(&store_, "nodir/out.cfg"), -2);
  EXPECT_FALSE(config_test::Exists("nodir"));
}

}  // namespace

namespace {

// Random texts over the characters the parser reacts to: a saved store, loaded and saved again, must
// come back unchanged, and no load may read beyond its text (checked by the sanitizer builds).
TEST_F(ConfigStoreTest, SavedFormIsAFixedPointOfLoadAndSave) {
  constexpr int kTexts = 2000;
  constexpr int kMaxLength = 80;
  // The line feed appears twice, which makes it twice as likely as the others and gives the random
  // texts more lines.
  const char alphabet[] = "[]=\n\n\r ab";
  // The fixed seed repeats the same texts in every run, so a failure can be reproduced.
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> length(1, kMaxLength);
  // The array has 10 bytes including its terminator, so the valid indexes run from 0 to 8.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof alphabet) - 2);
  for (int i = 0; i < kTexts; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    const std::string once = RoundTrip(text);
    // An empty file does not load, so an empty saved form cannot be fed back. "x" takes its place:
    // it loads as an empty store and saves as nothing again.
    const std::string twice = RoundTrip(once.empty() ? "x" : once);
    ASSERT_EQ(twice, once) << "input: " << ::testing::PrintToString(text);
  }
}

// Each thread changes a key of its own in one shared section, and all of them save to the same
// file. No key is a prefix of another, so prefix matching cannot mix them up.
TEST_F(ConfigStoreTest, ThreadsSettingAndSavingKeepEveryValue) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string key = "key" + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        // The padding runs from 0 to 16 characters and starts over, so values both grow and shrink
        // between rounds.
        const std::string value = std::string(static_cast<size_t>(r % 17), 'v') + std::to_string(r);
        v3ConfigSet(&store_, "s", key.c_str(), value.c_str());
        const char* got = v3ConfigGet(&store_, "s", key.c_str());
        // Checks just that the key is present; the contents are compared after the threads have
        // ended.
        EXPECT_NE(got, nullptr);
        // Saves in rounds 0, 20, 40 and so on up to 180, while the other threads may still be
        // changing the store.
        if (r % 20 == 0) v3ConfigSave(&store_, "out.cfg");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(v3ConfigSave(&store_, "out.cfg"), 0);
  // Reads the file into a second store, so the final check covers what was saved and not just what
  // is in memory.
  ConfigStore reloaded{};
  ASSERT_EQ(v3ConfigLoad(&reloaded, "out.cfg"), 0);
  // The value of the last round, 199: since 199 % 17 is 12, it is twelve v's followed by "199".
  const std::string last =
      std::string(static_cast<size_t>((kRounds - 1) % 17), 'v') + std::to_string(kRounds - 1);
  for (int t = 0; t < kThreads; ++t) {
    const char* value = v3ConfigGet(&reloaded, "s", ("key" + std::to_string(t)).c_str());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), last);
  }
  // TearDown clears only the fixture's own store, so this one is cleared here.
  v3ConfigClear(&reloaded);
}

}  // namespace
