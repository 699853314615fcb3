#pragma once

// "MyQuillwork.html": the user's identity and links to the project's pages.

#include <string>

inline constexpr const char* kStatusPageFileName = "MyQuillwork.html";

// Rewrites "MyQuillwork.html" in the current directory with the user name and team number of the
// client.cfg store (section "settings", keys "username" and "team"; a missing one shows as
// "unknown" and leaves its statistics link without a query). Both are escaped for HTML in the text
// and percent-encoded inside the links. When the file cannot be written, logs "Could not write %s."
// (level 3) and returns -1; else 0.
int WriteStatusPage();

// Text made safe to stand in HTML text or a quoted attribute: & < > " ' become character references.
std::string HtmlEscape(const char* text);
// Text made safe as a URL query value: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX (upper case).
std::string PercentEncode(const char* text);
