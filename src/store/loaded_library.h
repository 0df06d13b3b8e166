// A C library loaded with dlopen when the store first needs it, so that the tool starts
// without it: its functions are found once into a table whose types its header gives.
#pragma once

#include <dlfcn.h>

#include <mutex>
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

// The library `file` loaded and `find(library)` true (it has found every function of the
// table); false with the reason (the library's, or the function's that is missing). A
// library that lacks one is let go again.
template <typename Find>
bool load_library(const char* file, std::string* reason, Find find) {
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *reason = dl_reason(file);
    return false;
  }
  if (find(library)) return true;
  ::dlclose(library);
  return false;
}

// The table of `file` that `load` fills, loaded on the first call and kept for the life of
// the process (connections may be open until the end). Null with the reason, the same on
// every call.
template <typename Table, bool (*Load)(const char*, Table*, std::string*)>
const Table* loaded_once(const char* file, std::string* reason) {
  static Table table;
  static bool loaded = false;
  static std::string why;
  static std::once_flag once;
  std::call_once(once, [file] { loaded = Load(file, &table, &why); });
  if (!loaded) *reason = why;
  return loaded ? &table : nullptr;
}

}  // namespace tuflash::store
