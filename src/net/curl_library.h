#pragma once

// libcurl, which the library transport ([http] usereg) uses, is loaded only when that transport is
// first used: a client on the socket transport never maps it and what it pulls in. Its headers give
// the types; the functions are looked up by name in the loaded library.

#include <curl/curl.h>

// The name under which the system's loader finds the libcurl the client was built against.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The functions of libcurl the library transport calls.
struct CurlLibrary {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_multi_init) multiInit;
  decltype(&curl_multi_add_handle) multiAddHandle;
  decltype(&curl_multi_remove_handle) multiRemoveHandle;
  decltype(&curl_multi_perform) multiPerform;
  decltype(&curl_multi_info_read) multiInfoRead;
  decltype(&curl_multi_poll) multiPoll;
  decltype(&curl_multi_cleanup) multiCleanup;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_pause) easyPause;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
};

// Loads libcurl and initialises it, once per process; later calls give the same outcome. The
// functions, or null when the library or one of its functions is missing or it does not initialise,
// with *why (when given) pointing at the reason.
const CurlLibrary* LoadCurlLibrary(const char** why);

// Names another library to load instead of kCurlLibraryName; only before the first load (tests).
void SetCurlLibraryName(const char* name);
