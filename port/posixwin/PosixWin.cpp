// GetVersionExA, answered from KIVOR_SIM_WINVER.

#include "posixwin/PosixWin.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Version {
  DWORD platform;
  DWORD major;
  DWORD minor;
};

// One decimal number that fits a DWORD; advances *p past it.
bool ParseNumber(const char** p, DWORD* value) {
  const char* s = *p;
  unsigned long long n = 0;
  if (*s < '0' || *s > '9') return false;
  while (*s >= '0' && *s <= '9') {
    n = n * 10 + static_cast<unsigned>(*s - '0');
    if (n > 0xffffffffull) return false;
    ++s;
  }
  *value = static_cast<DWORD>(n);
  *p = s;
  return true;
}

// "MAJOR.MINOR" or "PLATFORM:MAJOR.MINOR".
bool ParseVersion(const char* text, Version* version) {
  Version v{VER_PLATFORM_WIN32_NT, 0, 0};
  const char* p = text;
  if (std::strchr(text, ':') != nullptr) {
    if (!ParseNumber(&p, &v.platform) || *p++ != ':') return false;
  }
  if (!ParseNumber(&p, &v.major) || *p++ != '.') return false;
  if (!ParseNumber(&p, &v.minor) || *p != '\0') return false;
  *version = v;
  return true;
}

}  // namespace

extern "C" BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr) return 0;
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA))
    return 0;

  // Read at every call, as the other stand-in variables; tests set it
  // before the module asks.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* winver = std::getenv("KIVOR_SIM_WINVER");
  if (winver != nullptr && std::strcmp(winver, "fail") == 0) return 0;
  // Anything unreadable is a system that is not Windows at all.
  Version version{0, 0, 0};
  if (winver != nullptr && !ParseVersion(winver, &version))
    version = Version{0, 0, 0};

  OSVERSIONINFOEXA record;
  std::memset(&record, 0, sizeof(record));
  record.dwOSVersionInfoSize = size;
  record.dwMajorVersion = version.major;
  record.dwMinorVersion = version.minor;
  record.dwPlatformId = version.platform;
  // The caller's record may be the short form: nothing past its size.
  std::memcpy(static_cast<void*>(info), &record, size);
  return 1;
}
