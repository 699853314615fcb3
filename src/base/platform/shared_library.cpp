/*
 * Wraps the system's dynamic loader, turning its pending error text into the caller's reason when
 * a load or lookup yields null.
 */
#include "base/platform/shared_library.h"

#include <dlfcn.h>

namespace {

void Explain(const char** why) {
  if (why == nullptr) return;
  const char* text = dlerror();
  *why = text != nullptr ? text : "unknown reason";
}

}  // namespace

void* SysLibraryLoad(const char* name, const char** why) {
  if (name == nullptr) return nullptr;
  void* library = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) Explain(why);
  return library;
}

void* SysLibrarySymbol(void* library, const char* name, const char** why) {
  if (library == nullptr || name == nullptr) return nullptr;
  // Drops any older error, so that Explain reports only what this lookup caused.
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) Explain(why);
  return symbol;
}
