#include "kvrUtil/System.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "kvrUtil/Env.h"

namespace kvr {
namespace os {

std::string ExecutablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      return std::string(buf.data(), static_cast<size_t>(n));
    }
    buf.resize(buf.size() * 2);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The module is 32-bit Windows code; natively the system it runs on is
// played: KIVOR_SIM_X64=0 makes it 32-bit.
bool Is64BitSystem() { return EnvOrEmpty("KIVOR_SIM_X64") != "0"; }

}  // namespace os
}  // namespace kvr
