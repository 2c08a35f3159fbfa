#include <windows.h>

#include <vector>

#include "Self.h"

namespace agentcheck {

const char kConfigLibrary[] = "kivorConfig.dll";

namespace {

std::string ModulePath(HMODULE module) {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD n =
        GetModuleFileNameA(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);  // truncated
  }
}

}  // namespace

std::string ExecutablePath() { return ModulePath(nullptr); }

std::string LoadedLibraryPath(const std::string& name) {
  HMODULE module = GetModuleHandleA(name.c_str());
  return module == nullptr ? std::string() : ModulePath(module);
}

// A 32-bit process on 64-bit Windows runs under WOW64; the oldest systems
// lack IsWow64Process, and they are all 32-bit.
bool Is64BitSystem() {
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return false;
  auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) &&
         wow64 != FALSE;
}

}  // namespace agentcheck
