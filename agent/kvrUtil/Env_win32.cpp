#include "kvrUtil/Env.h"

#include <windows.h>

#include <vector>

namespace kvr {
namespace os {

// The process environment, not the C runtime's copy of it: that is what the
// agent itself reads, and what SetEnvironmentVariableA changes.
bool GetEnv(const char* name, std::string* value) {
  std::vector<char> buf(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name, buf.data(),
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
    buf.resize(n);  // n counts the terminating NUL when the buffer is short
  }
}

}  // namespace os
}  // namespace kvr
