/*
 * Builds the user's HTML page in memory from two client settings and the project's site address,
 * then replaces the file on disk with a single write. A setting that goes into a link is
 * percent-encoded first, and the finished link is then escaped for HTML; the visible name and team
 * are only escaped. A missing setting differs from an empty one, and that difference is kept
 * beside each copied text.
 */
#include "status/status_page.h"

#include <string>

#include "base/file.h"
#include "config/config_store.h"
#include "log/log.h"
#include "status/project_addresses.h"

namespace {

// Shown for a user name or team that client.cfg does not hold.
constexpr const char* kUnknown = "unknown";

// The link to a statistics page, with the query for a name when there is one.
std::string StatisticsLink(const char* page, const char* name) {
  // The site address has no trailing slash, so page has to begin with one.
  std::string link = std::string(kSiteAddress) + page;
  // A null name leaves the query off, while an empty one still gives "?q=" with nothing behind it.
  if (name != nullptr) link += "?q=" + PercentEncode(name);
  return link;
}

}  // namespace

std::string HtmlEscape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  // The loop reads the input and appends to a separate text, so the ampersand of an inserted
  // reference is not escaped again: "a<b" gives "a&lt;b".
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        // The numeric form is used because HTML 4 does not define the named reference for the
        // apostrophe.
        out += "&#39;";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

std::string PercentEncode(const char* text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (text == nullptr) return out;
  // Reading the bytes as unsigned keeps c >> 4 between 0 and 15; a signed byte from 0x80 up would
  // give a negative index into kHex.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    unsigned char c = *p;
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      // A blank (0x20) becomes "%20", and a two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

int WriteStatusPage() {
  // Copies, taken at once: the store's texts stay valid only until the entry is set again.
  const char* storedName = v3ConfigGet(&ClientConfig(), "settings", "username");
  // A std::string must not be built from a null pointer, so a missing entry becomes an empty text
  // and hasName remembers that it was missing.
  std::string userName = storedName != nullptr ? storedName : "";
  bool hasName = storedName != nullptr;
  const char* storedTeam = v3ConfigGet(&ClientConfig(), "settings", "team");
  std::string team = storedTeam != nullptr ? storedTeam : "";
  bool hasTeam = storedTeam != nullptr;

  const std::string site = kSiteAddress;
  // Each link is escaped once here because the same text serves below both as the href value and
  // as the visible words.
  const std::string personal =
      HtmlEscape(StatisticsLink("/cgi-bin/userpage", hasName ? userName.c_str() : nullptr).c_str());
  const std::string teamLink =
      HtmlEscape(StatisticsLink("/cgi-bin/teampage", hasTeam ? team.c_str() : nullptr).c_str());
  const std::string projects = HtmlEscape((site + "/cgi-bin/allprojects").c_str());

  std::string page =
      "<html>\n<head><title>My Quillwork Page</title></head>\n"
      "<body bgcolor=#FFFFFF text=#663333 link=#CC3300 vlink=#CC3300>\n<div align=\"center\">\n"
      "<font face=\"Book Antiqua\", \"Times\">\n<h1><b>My  Quillwork  Home</b></h1>\n</font>\n</div>\n<hr>\n"
      "<font size=+1>\n";
  page += "<p><u>Your information</u><br>\n";
  page += "User name: " + (hasName ? HtmlEscape(userName.c_str()) : std::string(kUnknown)) + "<br>\n";
  page += "Team number: " + (hasTeam ? HtmlEscape(team.c_str()) : std::string(kUnknown)) + "<br>\n";
  page +=
      "<p><u>Current/latest unit</u><br>\nUnit name, download time, progress: <a href=unitinfo.txt>"
      "unitinfo.txt</a><br>\n";
  page += "<p><u>Statistics</u><br>\n";
  page += "Personal statistics: <a href=\"" + personal + "\">" + personal + "</a><br>\n";
  page += "Team statistics: <a href=\"" + teamLink + "\">" + teamLink + "</a><br>\n";
  page += "<p><u>Project links</u><br>\n";
  page += "Home page: <a href=\"" + site + "/\"> " + site + "</a><br>\n";
  page += "Current project descriptions: <a href=\"" + projects + "\">" + projects + "</a><br>\n";
  page += "Downloads: <a href=\"" + site + "/download.html\"> " + site + "/download.html</a><br>\n";
  page +=
      "<p>\n(If any of the above links appear broken, please visit our <a href=\"" + site +
      "/\">home page</a> for current links or an upgraded client program.)<br>\n</font>\n</body>\n</html>\n";

  v3File file{};
  // The page is complete before the file is opened, so building it never happens with a
  // half-replaced file on disk.
  if (v3FileOpen(&file, kStatusPageFileName, kFileReplace, kFileLockNone) != 0) {
    LogLevel(3, "Could not write %s.\n", kStatusPageFileName);
    return -1;
  }
  uint64_t written = 0;
  v3FileWrite(&file, &written, page.data(), page.size());
  v3FileClose(&file);
  return 0;
}
