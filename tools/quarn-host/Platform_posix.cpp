#include <stdlib.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>

#include "Platform.h"

namespace quarnhost {

// The environment is changed only while no other thread reads it (see the
// header), and read here only on the host's thread.
void SetEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): above
}

void UnsetEnv(const char* name) {
  unsetenv(name);  // NOLINT(concurrency-mt-unsafe): above
}

bool GetEnv(const char* name, std::string* value) {
  const char* text = getenv(name);  // NOLINT(concurrency-mt-unsafe): above
  if (text == nullptr) return false;
  *value = text;
  return true;
}

void SetUpAllocator() {
#if defined(__GLIBC__)
  // The library's default threshold, fixed: a block of this size or more
  // is mapped for itself and unmapped when freed. Called before any other
  // thread exists (see the header).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // NOLINT(concurrency-mt-unsafe)
#endif
}

bool StdinIsTerminal() { return isatty(0) != 0; }

void SetStdoutBinary() {}

std::string TempFilePath(const std::string& suffix) {
  std::string dir;
  if (!GetEnv("TMPDIR", &dir) || dir.empty()) dir = "/tmp";
  return dir + "/quarn-host-" + std::to_string(getpid()) + suffix;
}

}  // namespace quarnhost
