/*
 * Carries out the tests' operating system calls with the Win32 API. Paths come in and go out with
 * '/': Slashed turns what the system answers, Backslashed what it is given. Handles travel as
 * void*, and each has its closing partner: CloseLibrary for OpenLibrary, AwaitThread for
 * OpenThread.
 */
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestOs.h"

namespace kqtest {
namespace os {

namespace {

std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

bool GetEnv(const std::string& name, std::string* value) {
  char buf[32768];
  const DWORD n = GetEnvironmentVariableA(name.c_str(), buf, sizeof(buf));
  // When the value does not fit, the call answers the size it needs, so a count of sizeof(buf) or
  // more means that buf holds no value.
  if (n == 0 || n >= sizeof(buf)) return false;
  value->assign(buf, n);
  return true;
}

void SetEnv(const char* name, const char* value) {
  // Both the process environment and the C runtime's copy.
  SetEnvironmentVariableA(name, value);
  // _putenv_s takes no null; an empty text is its way to remove a variable.
  _putenv_s(name, value == nullptr ? "" : value);
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::string CurrentDir() {
  char buf[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryA(sizeof(buf), buf);
  return Slashed(std::string(buf, n));
}

std::string ExecutablePath() {
  char buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  return Slashed(std::string(buf, n));
}

int RunThisExecutable(const std::vector<std::string>& args) {
  // No argument needs more than quotes: none holds a quote.
  std::string command = "\"" + Backslashed(ExecutablePath()) + "\"";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The null environment lets the child inherit this process's own, with what SetEnv changed. The
  // command is passed as a writable buffer, as the parameter's type demands.
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  // The status must be read before the handle is closed.
  const BOOL known = GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  // A status with the top bit set comes out negative: 0xC0000005 gives -1073741819.
  return known ? static_cast<int>(status) : -1;
}

void* OpenLibrary(const std::string& path) {
  return reinterpret_cast<void*>(LoadLibraryA(Backslashed(path).c_str()));
}

void CloseLibrary(void* handle) {
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

bool LibraryIsLoaded(const std::string& path) {
  // Unlike LoadLibrary, this takes no reference, so there is nothing to release.
  return GetModuleHandleA(Backslashed(path).c_str()) != nullptr;
}

void* OpenThread(unsigned long id) {
  if (id == 0) return nullptr;
  // The leading :: picks the Win32 function, not this one. SYNCHRONIZE is the one right that
  // waiting needs.
  return reinterpret_cast<void*>(::OpenThread(SYNCHRONIZE, FALSE, id));
}

void AwaitThread(void* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

std::string LocalCodePage() { return "cp" + std::to_string(GetACP()); }

bool Is64BitSystem() {
  // A 32-bit process on a 64-bit system runs under WOW64.
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
  // Looked up at run time, so a system without the function yields null and the answer false.
  IsWow64ProcessFn isWow64 =
      reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace os
}  // namespace kqtest
