#pragma once

// The project's own addresses, printed in the banner and on the status page. A deployment of the
// project under another name changes them here and nowhere else.

// The web site: scheme and host, no trailing slash; the status page appends its page paths to it.
inline constexpr const char* kSiteAddress = "http://quillwork.example.org";
// The web address printed in the banner.
inline constexpr const char* kBannerWebAddress = "http://quillwork.example.org/";
// The e-mail address for help, printed in the banner behind "email:".
inline constexpr const char* kHelpAddress = "help@quillwork.example.org";
