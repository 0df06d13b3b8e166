// A C library loaded with dlopen when the store first needs it, so that the tool starts
// without it: its functions are found once into a table whose types its header gives.
#pragma once

#include <dlfcn.h>

#include <string>

namespace tuflash::store {

// dlerror's text, or `fallback` when it has none.
inline std::string dl_reason(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

// `*slot` set to the function `name` of `library`; false with the reason when it has none.
template <typename Function>
bool find_function(void* library, const char* name, Function* slot, std::string* reason) {
  ::dlerror();
  void* found = ::dlsym(library, name);
  if (found == nullptr) {
    *reason = dl_reason(name);
    return false;
  }
  *slot = reinterpret_cast<Function>(found);  // NOLINT: dlsym hands out functions as void*
  return true;
}

}  // namespace tuflash::store
