#include "kvrUtil/DynLib.h"

#include <dlfcn.h>

namespace kvr {
namespace os {

namespace {

std::string LastError(const char* fallback) {
  // glibc keeps dlerror's state per thread.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* text = dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *error = LastError("cannot load library");
  return library;
}

void* FindSymbol(void* library, const char* name, std::string* error) {
  // glibc keeps dlerror's state per thread.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  dlerror();  // a symbol may be null; only a fresh error text tells
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) *error = LastError("symbol not found");
  return symbol;
}

bool CloseLibrary(void* library, std::string* error) {
  if (dlclose(library) == 0) return true;
  *error = LastError("cannot unload library");
  return false;
}

}  // namespace os
}  // namespace kvr
