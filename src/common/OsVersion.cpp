#include "common/OsVersion.h"

#include <atomic>
#include <cstring>

namespace {

BOOL SystemOsVersion(OSVERSIONINFOEXA* info) {
  // The extended record starts with the basic one; its size field tells
  // the system which form it got.
  return GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(info));
}

std::atomic<OsVersionSource> g_source{&SystemOsVersion};

}  // namespace

static_assert(sizeof(OSVERSIONINFOEXA) == 156, "extended version record");

bool QueryOsVersion(OSVERSIONINFOEXA* info) {
  std::memset(info, 0, sizeof(*info));
  info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  return g_source.load(std::memory_order_acquire)(info) != 0;
}

void SetOsVersionSourceForTesting(OsVersionSource source) {
  g_source.store(source != nullptr ? source : &SystemOsVersion,
                 std::memory_order_release);
}
