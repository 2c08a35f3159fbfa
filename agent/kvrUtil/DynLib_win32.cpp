#include "kvrUtil/DynLib.h"

#include <windows.h>

namespace kvr {
namespace os {

namespace {

std::string LastError() {
  const DWORD code = GetLastError();
  char text[1024];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, text, sizeof(text), nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  if (n == 0) return "system error " + std::to_string(code);
  return std::string(text, n);
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  // The library's own dependencies are then searched beside it. A broken
  // file must fail the call, not raise a dialog box in a service.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE library =
      LoadLibraryExA(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) *error = LastError();
  SetThreadErrorMode(oldMode, nullptr);
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name, std::string* error) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
  if (symbol == nullptr) *error = LastError();
  return reinterpret_cast<void*>(symbol);
}

bool CloseLibrary(void* library, std::string* error) {
  if (FreeLibrary(static_cast<HMODULE>(library))) return true;
  *error = LastError();
  return false;
}

}  // namespace os
}  // namespace kvr
