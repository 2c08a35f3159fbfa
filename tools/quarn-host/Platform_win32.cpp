/*
 * Windows calls behind the host's environment access, terminal check, byte-exact output and
 * per-process temporary file names; nothing is kept between calls.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "Platform.h"

namespace quarnhost {

// The process environment itself (not the C runtime's copy): what the
// agent's libraries read.
void SetEnv(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.c_str());
}

void UnsetEnv(const char* name) { SetEnvironmentVariableA(name, nullptr); }

bool GetEnv(const char* name, std::string* value) {
  std::vector<char> buf(256);
  for (;;) {
    // An empty variable also yields 0, and a successful call need not reset the last error, so a
    // stale code could make it look absent.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableA(name, buf.data(),
                                            static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();
      return true;
    }
    if (n < buf.size()) {
      value->assign(buf.data(), n);
      return true;
    }
    // Here n includes the terminating null: a 300-character value gives 301, and the next pass
    // returns 300, which fits.
    buf.resize(n);
  }
}

// The process heap gives large blocks back by itself.
void SetUpAllocator() {}

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

void SetStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }

std::string TempFilePath(const std::string& suffix) {
  char dir[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof(dir), dir);
  // GetTempPathA's result ends in a backslash, as the fallback does, so the file name follows
  // directly.
  std::string path = n > 0 && n < sizeof(dir) ? std::string(dir, n) : ".\\";
  return path + "quarn-host-" + std::to_string(GetCurrentProcessId()) + suffix;
}

}  // namespace quarnhost
