/*
 * Checks what the client writes for its user: the unit information file, the banner, the status
 * page and the licence text. Most tests run in a fresh temporary directory that is also the
 * current one, call a writer, and compare the whole file or the captured console output with text
 * built here. The log and the configuration are shared by the process, so fixtures put them into a
 * known state and tests that switch the console echo on switch it off again. Write failures are
 * provoked by a directory that already has the file's name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/byte_order.h"
#include "base/env.h"
#include "base/fake_env.h"
#include "base/v3_time.h"
#include "config/config_store.h"
#include "log/log.h"
#include "status/banner.h"
#include "status/client_version.h"
#include "status/licence.h"
#include "status/project_addresses.h"
#include "status/status_page.h"
#include "status/unit_info.h"
#include "support/test_files.h"

namespace {

using qwktest::ReadFileText;
using qwktest::TempDir;

// A unit-information record as the core writes it.
std::string Record(const char* name, uint32_t total, uint32_t done) {
  // The zero fill supplies the terminator, since only the characters of the name are copied. The
  // name must be shorter than its field, or it would run into the bytes behind it.
  std::string record(kWuInfoRecordSize, '\0');
  std::memcpy(&record[kWuInfoNameOffset], name, std::strlen(name));
  v3Store32LE(&record[kWuInfoTotalOffset], total);
  v3Store32LE(&record[kWuInfoDoneOffset], done);
  return record;
}

// The pointer is valid only as long as the record. A temporary passed within a call expression
// lives until that call has returned.
const uint8_t* Bytes(const std::string& record) { return reinterpret_cast<const uint8_t*>(record.data()); }

// Gives each test an empty current directory. The member dir_ is constructed before SetUp runs, so
// the directory is already entered by then.
class StatusFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier test may have left the log open on a file in its own directory, or the echo on.
    LogClose();
    LogSetConsoleEcho(false);
  }
  TempDir dir_{TempDir::kEnter};
};

// Step counts of a record and the exact progress line they must give.
struct ProgressCase {
  uint32_t total;
  uint32_t done;
  const char* line;
};

class ProgressLineTest : public StatusFilesTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressLineTest, ShowsPercentAndBar) {
  const ProgressCase& c = GetParam();
  // Percent is done / total cut to a whole number, with 0 for a total of 0. The bar has one mark
  // for each full ten percent and is filled up to ten places: 28 percent gives 2 marks and 8
  // underscores, while 120 percent gives 12 marks and no underscore.
  ASSERT_EQ(WriteUnitInfo(Bytes(Record("p1234_demo", c.total, c.done)), nullptr, nullptr), 0);
  EXPECT_EQ(ReadFileText(kUnitInfoFileName),
            std::string("Current Work Unit\n-----------------\nName: p1234_demo\n") + c.line);
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgressLineTest,
                         ::testing::Values(ProgressCase{0, 0, "Progress: 0%  [__________]\n"},
                                           ProgressCase{0, 7, "Progress: 0%  [__________]\n"},
                                           ProgressCase{100, 0, "Progress: 0%  [__________]\n"},
                                           ProgressCase{100, 28, "Progress: 28%  [||________]\n"},
                                           // 0.29 * 100 lies just below 29 in double precision.
                                           ProgressCase{100, 29, "Progress: 28%  [||________]\n"},
                                           ProgressCase{100, 42, "Progress: 42%  [||||______]\n"},
                                           ProgressCase{1000, 500, "Progress: 50%  [|||||_____]\n"},
                                           ProgressCase{1000, 999, "Progress: 99%  [|||||||||_]\n"},
                                           ProgressCase{1000, 1000, "Progress: 100%  [||||||||||]\n"},
                                           ProgressCase{1000, 1200, "Progress: 120%  [||||||||||||]\n"}));

TEST_F(StatusFilesTest, ProgressOfADamagedRecordStaysBounded) {
  // The steps done come first here, unlike in Record. 4294967295 * 100 is far beyond an int, so
  // the result stops at the largest one.
  EXPECT_EQ(UnitProgressPercent(0xFFFFFFFFu, 1), 2147483647);
  ASSERT_EQ(WriteUnitInfo(Bytes(Record("x", 1, 0xFFFFFFFFu)), nullptr, nullptr), 0);
  const std::string text = ReadFileText(kUnitInfoFileName);
  // The bar has a limit of its own: a tenth of that percentage would be over 200 million marks,
  // and 100 are written.
  EXPECT_NE(text.find("Progress: 2147483647%  [" + std::string(100, '|') + "]\n"), std::string::npos);
}

TEST_F(StatusFilesTest, UnitInfoShowsTheDatesThatAreGiven) {
  const v3Time downloaded = v3TimeFromUnix(1044428889);  // 2003-02-05 07:08:09
  const v3Time due = v3TimeFromUnix(1064966399);         // 2003-09-30 23:59:59
  const std::string record = Record("p9_unit", 200, 100);
  // Both dates are passed by pointer, and a null pointer leaves out the whole line, label
  // included.
  ASSERT_EQ(WriteUnitInfo(Bytes(record), &downloaded, &due), 0);
  EXPECT_EQ(ReadFileText(kUnitInfoFileName),
            "Current Work Unit\n-----------------\nName: p9_unit\nDownload time: Feburary 5 07:08:09\n"
            "Due time: September 30 23:59:59\nProgress: 50%  [|||||_____]\n");

  ASSERT_EQ(WriteUnitInfo(Bytes(record), &downloaded, nullptr), 0);
  const std::string noDeadline = ReadFileText(kUnitInfoFileName);
  EXPECT_NE(noDeadline.find("Download time: Feburary 5 07:08:09\nProgress: 50%"), std::string::npos);
  EXPECT_EQ(noDeadline.find("Due time"), std::string::npos);
}

TEST_F(StatusFilesTest, UnitNameIsReadOnlyWithinItsField) {
  std::string record = Record("", 10, 10);
  // A name without its terminator: the step counts behind it must not be read as text.
  std::memset(&record[kWuInfoNameOffset], 'N', kWuInfoNameSize);
  ASSERT_EQ(WriteUnitInfo(Bytes(record), nullptr, nullptr), 0);
  EXPECT_NE(
      ReadFileText(kUnitInfoFileName).find("Name: " + std::string(kWuInfoNameSize, 'N') + "\nProgress: 100%"),
      std::string::npos);
}

TEST_F(StatusFilesTest, UnitInfoThatCannotBeWrittenFailsQuietly) {
  // A directory of this name cannot be opened as a file for writing, which works even for a user
  // who may write anywhere.
  std::filesystem::create_directory(kUnitInfoFileName);
  // The echo is on so that a logged message would show up in the captured output; the test expects
  // none.
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteUnitInfo(Bytes(Record("x", 1, 1)), nullptr, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  LogSetConsoleEcho(false);
  EXPECT_EQ(WriteUnitInfo(nullptr, nullptr, nullptr), -1);
}

TEST_F(StatusFilesTest, BannerNamesTheEditionOverTheFirstRule) {
  ASSERT_EQ(LogOpen(), 0);
  // Opening the log may write lines of its own, so the comparison below starts at the size the
  // file has now.
  const uint64_t before = std::filesystem::file_size(kLogFileName);
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  WriteBanner(2);
  const std::string console = testing::internal::GetCapturedStdout();
  LogSetConsoleEcho(false);
  // Closed before the file is read, so that everything written has reached it.
  LogClose();

  const std::string rule = std::string(79, '#') + "\n";
  const std::string edition = EditionName(2);
  // The edition name sits inside the rule without making it longer: 1 + n + (78 - n) = 79
  // characters, and the line end makes 80.
  const std::string named = "#" + edition + std::string(78 - edition.size(), '#') + "\n";
  const std::string expected = "\n" + named + rule + "\n" +
                               "                       Quillwork Client Version " + kClientVersionText +
                               "\n\n" + "                       " + kBannerWebAddress + "\n" +
                               "                     email:" + kHelpAddress + "\n\n" + rule + rule + "\n";
  EXPECT_EQ(console, expected);
  EXPECT_EQ(named.size(), 80u);
  std::string inFile;
  for (char c : expected) {
    // The log file gets a carriage return before each line feed, while the console gets the line
    // feed alone.
    if (c == '\n') inFile += '\r';
    inFile += c;
  }
  EXPECT_EQ(ReadFileText(kLogFileName).substr(before), inFile);
}

TEST_F(StatusFilesTest, EightEditionsEachWithBlanksAround) {
  // Subtypes count from 1, so 0 and kEditionCount + 1 are the nearest values outside the range,
  // and both must give null.
  for (uint32_t subtype = 1; subtype <= kEditionCount; ++subtype) {
    const char* name = EditionName(subtype);
    ASSERT_NE(name, nullptr) << subtype;
    const std::string text(name);
    EXPECT_GE(text.size(), 3u);
    // 77 characters still leave one '#' on each side of a 79-character rule. A longer name would
    // break the banner's width.
    EXPECT_LE(text.size(), 77u);
    EXPECT_EQ(text.front(), ' ');
    EXPECT_EQ(text.back(), ' ');
    EXPECT_NE(text[1], ' ');
    // Comparing with the smaller subtypes alone covers each pair once.
    for (uint32_t other = 1; other < subtype; ++other) EXPECT_STRNE(name, EditionName(other));
  }
  EXPECT_EQ(EditionName(0), nullptr);
  EXPECT_EQ(EditionName(kEditionCount + 1), nullptr);
}

TEST_F(StatusFilesTest, BannerOfAnUnknownSubtypeHasAPlainRule) {
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  WriteBanner(0);
  const std::string console = testing::internal::GetCapturedStdout();
  LogSetConsoleEcho(false);
  // The first 81 characters are the leading line end, 79 marks and one more line end.
  EXPECT_EQ(console.substr(0, 81), "\n" + std::string(79, '#') + "\n");
}

TEST(StatusEscapes, HtmlAndPercentEncoding) {
  EXPECT_EQ(HtmlEscape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&#39;d");
  EXPECT_EQ(HtmlEscape("plain name"), "plain name");
  EXPECT_EQ(PercentEncode("Ada Lovelace"), "Ada%20Lovelace");
  EXPECT_EQ(PercentEncode("a&q=1#x/\"<"), "a%26q%3D1%23x%2F%22%3C");
  EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
  // A character outside ASCII is encoded byte by byte: the two UTF-8 bytes become two escapes.
  EXPECT_EQ(PercentEncode("\xC3\xA9"), "%C3%A9");
  // A null pointer gives an empty string from both functions.
  EXPECT_EQ(HtmlEscape(nullptr), "");
  EXPECT_EQ(PercentEncode(nullptr), "");
}

// Adds a clean user name and team to the directory fixture, since the status page is made from the
// process-wide configuration.
class StatusPageTest : public StatusFilesTest {
 protected:
  void SetUp() override {
    StatusFilesTest::SetUp();
    // Setting a null value clears the entry, so a test that sets nothing gets a page with
    // "unknown" in both places.
    v3ConfigSet(&ClientConfig(), "settings", "username", nullptr);
    v3ConfigSet(&ClientConfig(), "settings", "team", nullptr);
  }
  void TearDown() override {
    // Cleared again afterwards so that later tests in the same process don't see these values.
    v3ConfigSet(&ClientConfig(), "settings", "username", nullptr);
    v3ConfigSet(&ClientConfig(), "settings", "team", nullptr);
  }

  // Builds the full expected page. The arguments go in unchanged, so a caller passes user and team
  // already escaped for HTML and the links already percent-encoded. Each link appears twice, as
  // target and as visible text.
  static std::string Page(const std::string& user, const std::string& team, const std::string& userLink,
                          const std::string& teamLink) {
    const std::string site = kSiteAddress;
    return "<html>\n<head><title>My Quillwork Page</title></head>\n"
           "<body bgcolor=#FFFFFF text=#663333 link=#CC3300 vlink=#CC3300>\n<div align=\"center\">\n"
           "<font face=\"Book Antiqua\", \"Times\">\n<h1><b>My  Quillwork  Home</b></h1>\n</font>\n</div>\n"
           "<hr>\n<font size=+1>\n"
           "<p><u>Your information</u><br>\n"
           "User name: " +
           user + "<br>\nTeam number: " + team +
           "<br>\n"
           "<p><u>Current/latest unit</u><br>\nUnit name, download time, progress: "
           "<a href=unitinfo.txt>unitinfo.txt</a><br>\n"
           "<p><u>Statistics</u><br>\n"
           "Personal statistics: <a href=\"" +
           userLink + "\">" + userLink + "</a><br>\nTeam statistics: <a href=\"" + teamLink + "\">" +
           teamLink + "</a><br>\n<p><u>Project links</u><br>\nHome page: <a href=\"" + site + "/\"> " + site +
           "</a><br>\nCurrent project descriptions: <a href=\"" + site + "/cgi-bin/allprojects\">" + site +
           "/cgi-bin/allprojects</a><br>\nDownloads: <a href=\"" + site + "/download.html\"> " + site +
           "/download.html</a><br>\n<p>\n(If any of the above links appear broken, please visit our <a "
           "href=\"" +
           site +
           "/\">home page</a> for current links or an upgraded client program.)<br>\n</font>\n</body>\n"
           "</html>\n";
  }
};

TEST_F(StatusPageTest, WithUserNameAndTeam) {
  ASSERT_EQ(v3ConfigSet(&ClientConfig(), "settings", "username", "Ada"), 0);
  ASSERT_EQ(v3ConfigSet(&ClientConfig(), "settings", "team", "42"), 0);
  ASSERT_EQ(WriteStatusPage(), 0);
  const std::string site = kSiteAddress;
  // A value that is set appears on the page and as the q parameter of its link.
  EXPECT_EQ(ReadFileText(kStatusPageFileName),
            Page("Ada", "42", site + "/cgi-bin/userpage?q=Ada", site + "/cgi-bin/teampage?q=42"));
}

TEST_F(StatusPageTest, WithoutUserNameOrTeam) {
  ASSERT_EQ(WriteStatusPage(), 0);
  const std::string site = kSiteAddress;
  EXPECT_EQ(ReadFileText(kStatusPageFileName),
            Page("unknown", "unknown", site + "/cgi-bin/userpage", site + "/cgi-bin/teampage"));
}

TEST_F(StatusPageTest, NamesWithHtmlAreEscapedAndEncoded) {
  ASSERT_EQ(v3ConfigSet(&ClientConfig(), "settings", "username", "<script>alert('x')</script> & co"), 0);
  ASSERT_EQ(v3ConfigSet(&ClientConfig(), "settings", "team", "7\"><b>"), 0);
  ASSERT_EQ(WriteStatusPage(), 0);
  const std::string page = ReadFileText(kStatusPageFileName);
  const std::string site = kSiteAddress;
  // The same name is encoded differently by place: as HTML where it is shown, percent-encoded in
  // the link. "& co" becomes "&amp; co" in the first and "%26%20co" in the second.
  EXPECT_EQ(page, Page("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; co", "7&quot;&gt;&lt;b&gt;",
                       site + "/cgi-bin/userpage?q=%3Cscript%3Ealert%28%27x%27%29%3C%2Fscript%3E%20%26%20co",
                       site + "/cgi-bin/teampage?q=7%22%3E%3Cb%3E"));
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // The page has a <b> of its own in the heading, so the search includes the quote that would
  // follow a raw team value inside the link target.
  EXPECT_EQ(page.find("<b>\""), std::string::npos);
}

TEST_F(StatusPageTest, PageThatCannotBeWrittenIsLogged) {
  std::filesystem::create_directory(kStatusPageFileName);
  LogSetConsoleEcho(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteStatusPage(), -1);
  const std::string console = testing::internal::GetCapturedStdout();
  LogSetConsoleEcho(false);
  // The search starts at the bracket that closes the time stamp, so the test does not depend on
  // the clock.
  EXPECT_NE(console.find("] Could not write MyQuillwork.html.\n"), std::string::npos) << console;
}

TEST(Licence, FiveBlocksOnStandardOutput) {
  testing::internal::CaptureStdout();
  PrintLicence();
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Quillwork Client Licence Agreement"), std::string::npos);
  size_t warranty = text.find("No warranty");
  size_t liability = text.find("Limitation of liability");
  size_t restrictions = text.find("Restrictions of use");
  size_t distribution = text.find("Distribution");
  // These checks must stop the test: npos is the largest size_t, so a missing later block would
  // pass the order comparisons below.
  ASSERT_NE(warranty, std::string::npos);
  ASSERT_NE(liability, std::string::npos);
  ASSERT_NE(restrictions, std::string::npos);
  ASSERT_NE(distribution, std::string::npos);
  EXPECT_LT(warranty, liability);
  EXPECT_LT(liability, restrictions);
  EXPECT_LT(restrictions, distribution);
}

}  // namespace
