#include "kvrUtil/System.h"

#include <windows.h>

#include <vector>

namespace kvr {
namespace os {

std::string ExecutablePath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n =
        GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      std::string path(buf.data(), n);
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      return path;
    }
    buf.resize(buf.size() * 2);  // truncated
  }
}

bool IsDirectory(const std::string& path) {
  if (path.empty()) return false;
  DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES &&
         (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& path) {
  if (path.empty()) return false;
  DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES &&
         (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// A 32-bit process on 64-bit Windows runs under WOW64. IsWow64Process is
// looked up at run time: the oldest systems the module meets lack it, and
// they are all 32-bit.
bool Is64BitSystem() {
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return false;
  IsWow64ProcessFn isWow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace os
}  // namespace kvr
