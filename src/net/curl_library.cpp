/*
 * Fills a table of libcurl function pointers at run time and remembers the outcome for the whole
 * process. LoadCurlLibrary runs Load once; gLoaded is set only after every lookup and the
 * initialisation succeeded, otherwise gWhy holds the reason. A different library name must be set
 * before that first call, as Load reads it only then.
 */
#include "net/curl_library.h"

#include <mutex>
#include <string>

#include "base/platform/shared_library.h"

namespace {

std::once_flag gLoadOnce;
std::string gLibraryName = kCurlLibraryName;
CurlLibrary gLibrary{};
const CurlLibrary* gLoaded = nullptr;
std::string gWhy;

// The function type is deduced from the table field, so the looked-up address is cast to exactly
// the type that libcurl's header declares.
template <typename Function>
bool Find(void* library, const char* name, Function* function) {
  const char* why = nullptr;
  void* symbol = SysLibrarySymbol(library, name, &why);
  if (symbol == nullptr) {
    gWhy = why != nullptr ? why : name;
    return false;
  }
  *function = reinterpret_cast<Function>(symbol);
  return true;
}

void Load() {
  const char* why = nullptr;
  void* library = SysLibraryLoad(gLibraryName.c_str(), &why);
  if (library == nullptr) {
    gWhy = why != nullptr ? why : gLibraryName;
    return;
  }
  CurlLibrary& c = gLibrary;
  // The chain stops at the first missing function, so gWhy tells about that one.
  bool found =
      Find(library, "curl_global_init", &c.globalInit) && Find(library, "curl_multi_init", &c.multiInit) &&
      Find(library, "curl_multi_add_handle", &c.multiAddHandle) &&
      Find(library, "curl_multi_remove_handle", &c.multiRemoveHandle) &&
      Find(library, "curl_multi_perform", &c.multiPerform) &&
      Find(library, "curl_multi_info_read", &c.multiInfoRead) &&
      Find(library, "curl_multi_poll", &c.multiPoll) &&
      Find(library, "curl_multi_cleanup", &c.multiCleanup) && Find(library, "curl_easy_init", &c.easyInit) &&
      Find(library, "curl_easy_setopt", &c.easySetopt) &&
      Find(library, "curl_easy_getinfo", &c.easyGetinfo) && Find(library, "curl_easy_pause", &c.easyPause) &&
      Find(library, "curl_easy_cleanup", &c.easyCleanup) &&
      Find(library, "curl_slist_append", &c.slistAppend) &&
      Find(library, "curl_slist_free_all", &c.slistFreeAll);
  // Part of the table may be filled by now, but gLoaded stays null and callers never receive it.
  if (!found) return;
  if (c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    gWhy = "it does not initialise";
    return;
  }
  gLoaded = &gLibrary;
}

}  // namespace

const CurlLibrary* LoadCurlLibrary(const char** why) {
  std::call_once(gLoadOnce, Load);
  // gWhy no longer changes after the single load, so the returned pointer stays usable.
  if (gLoaded == nullptr && why != nullptr) *why = gWhy.c_str();
  return gLoaded;
}

void SetCurlLibraryName(const char* name) { gLibraryName = name != nullptr ? name : kCurlLibraryName; }
