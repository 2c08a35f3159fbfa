// GetVersionExA, answered from KIVOR_SIM_WINVER, and GetModuleHandleExW
// over the dynamic loader.

#include "posixwin/PosixWin.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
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

namespace {

struct AddressSearch {
  uintptr_t address;
  bool inMainProgram;
};

// The loader lists the main program first, under an empty name.
int FindInMainProgram(struct dl_phdr_info* info, size_t, void* data) {
  AddressSearch* search = static_cast<AddressSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->address >= start && search->address - start < segment.p_memsz) {
      search->inMainProgram = true;
    }
  }
  return 1;  // the first entry only
}

}  // namespace

extern "C" BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  if (module != nullptr) *module = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 ||
      module == nullptr) {
    return 0;
  }
  AddressSearch search{reinterpret_cast<uintptr_t>(name), false};
  dl_iterate_phdr(&FindInMainProgram, &search);
  if (search.inMainProgram) {
    *module = dlopen(nullptr, RTLD_LAZY);
    return *module != nullptr ? 1 : 0;
  }
  Dl_info info;
  if (dladdr(name, &info) == 0 || info.dli_fname == nullptr) return 0;
  int mode = RTLD_LAZY | RTLD_NOLOAD;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0) mode |= RTLD_NODELETE;
  void* handle = dlopen(info.dli_fname, mode);
  if (handle == nullptr) return 0;
  // A pinned library is never unloaded, so its reference does not matter;
  // otherwise the count stays as it was, as UNCHANGED_REFCOUNT asks.
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) == 0 &&
      (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0) {
    dlclose(handle);
  }
  *module = handle;
  return 1;
}
