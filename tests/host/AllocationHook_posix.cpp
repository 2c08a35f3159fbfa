// Natively the executable's operator new replaces the one of every library:
// the dynamic linker binds each library's references to the executable's
// definition first. The replacement hands an allocation that is not to fail
// on to the operator new that it replaces (the sanitizer runtime's or
// libstdc++'s), so that the sanitizers keep their own bookkeeping of new and
// delete; operator delete is not replaced.
//
// The same binding reaches the standard library's templates: a binary
// exports its copies of those that other binaries use too, and calls of the
// module and of libstdc++ itself then run in the executable's copy (the
// construction of a std::string from a range, say). So code of the standard
// library's templates counts as the runtime's wherever it lives, told by
// its exported name, and the walk goes on past it to the code that called
// it.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/host/AllocationHook.h"

namespace kqtest {
namespace hook {

namespace {

struct Range {
  uintptr_t begin;
  uintptr_t end;
  Owner owner;
  uintptr_t bias;  // the load address that addr2line subtracts
  char file[256];
};

// Filled once by Install, before the counting starts, and only read after.
const int kMaxRanges = 128;
Range g_ranges[kMaxRanges];
int g_rangeCount = 0;

// Libraries whose frames lie between an allocation and the code it was
// made for: the C++ runtime, the C library, the sanitizers.
const char* const kRuntimeNames[] = {
    "libstdc++.so", "libgcc_s.so", "libc.so",    "libm.so",      "ld-linux",
    "libasan.so",   "libubsan.so", "libtsan.so", "libpthread.so"};

Owner OwnerOfFile(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  if (std::strncmp(base, "libkivorQuarn.so", 16) == 0) return Owner::kModule;
  for (const char* name : kRuntimeNames) {
    if (std::strncmp(base, name, std::strlen(name)) == 0)
      return Owner::kRuntime;
  }
  return Owner::kOther;
}

int AddObject(struct dl_phdr_info* info, size_t /*size*/, void* /*data*/) {
  const char* path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const Owner owner = OwnerOfFile(path);
  if (owner == Owner::kOther) return 0;
  for (int i = 0; i < info->dlpi_phnum && g_rangeCount < kMaxRanges; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    Range& range = g_ranges[g_rangeCount++];
    range.begin = info->dlpi_addr + segment.p_vaddr;
    range.end = range.begin + segment.p_memsz;
    range.owner = owner;
    range.bias = info->dlpi_addr;
    std::snprintf(range.file, sizeof(range.file), "%s", path);
  }
  return 0;
}

// Mangled names of the standard library's code: namespace std (with its
// abbreviations for std::allocator, std::string and the streams) and
// __gnu_cxx.
const char* const kStandardPrefixes[] = {
    "_ZNSt",  "_ZNKSt", "_ZSt",  "_ZNSa", "_ZNKSa",        "_ZNSs",
    "_ZNKSs", "_ZNSi",  "_ZNSo", "_ZNSd", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx"};

bool IsStandardName(const char* name) {
  for (const char* prefix : kStandardPrefixes) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

// Whether the exported function around `address` is the standard library's.
bool InStandardCode(uintptr_t address) {
  Dl_info info;
  void* entry = nullptr;  // the symbol's table entry
  // A return address the unwinder read: code, which has no pointer of its
  // own to come from.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (dladdr1(reinterpret_cast<void*>(address), &info, &entry,
              RTLD_DL_SYMENT) == 0 ||
      entry == nullptr || info.dli_sname == nullptr)
    return false;
  const ElfW(Sym)* symbol = static_cast<const ElfW(Sym)*>(entry);
  // The nearest name before a function that exports none is no name of it.
  const uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  if (address < start || address >= start + symbol->st_size) return false;
  return IsStandardName(info.dli_sname);
}

// What InStandardCode found for each address so far: the address shifted up
// by one bit, and the answer in the lowest. A walk asks for the same return
// addresses again and again; the lookup is slow.
const int kAnswers = 4096;
std::atomic<uintptr_t> g_answers[kAnswers];

bool InStandardCodeSeen(uintptr_t address) {
  std::atomic<uintptr_t>& slot = g_answers[(address >> 2) % kAnswers];
  const uintptr_t seen = slot.load(std::memory_order_relaxed);
  if ((seen >> 1) == address) return (seen & 1) != 0;
  const bool standard = InStandardCode(address);
  slot.store((address << 1) | (standard ? 1 : 0), std::memory_order_relaxed);
  return standard;
}

const Range* RangeOf(uintptr_t address) {
  for (int i = 0; i < g_rangeCount; ++i) {
    if (address >= g_ranges[i].begin && address < g_ranges[i].end)
      return &g_ranges[i];
  }
  return nullptr;
}

// The operator new forms replaced below, as the next library defines them.
typedef void* (*PlainNew)(std::size_t);
typedef void* (*NothrowNew)(std::size_t, const std::nothrow_t&);
std::atomic<PlainNew> g_nextNew{nullptr};
std::atomic<PlainNew> g_nextArrayNew{nullptr};
std::atomic<NothrowNew> g_nextNothrowNew{nullptr};
std::atomic<NothrowNew> g_nextNothrowArrayNew{nullptr};

// Looked up on first use: allocations come before any static initializer of
// this file has run. dlsym allocates with malloc, not with operator new.
template <typename Fn>
Fn Next(std::atomic<Fn>& slot, const char* name) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) std::abort();
    slot.store(fn, std::memory_order_release);
  }
  return fn;
}

}  // namespace

bool Install() {
  g_rangeCount = 0;
  dl_iterate_phdr(&AddObject, nullptr);
  bool module = false;
  for (int i = 0; i < g_rangeCount; ++i)
    module |= g_ranges[i].owner == Owner::kModule;
  return module;
}

Owner OwnerOf(uintptr_t address) {
  const Range* range = RangeOf(address);
  if (range != nullptr && range->owner == Owner::kRuntime)
    return Owner::kRuntime;
  if (InStandardCodeSeen(address)) return Owner::kRuntime;
  return range != nullptr ? range->owner : Owner::kOther;
}

std::string SiteOf(uintptr_t address) {
  const Range* range = RangeOf(address);
  if (range == nullptr) return "?";
  char text[320];
  // The return address is one past the call.
  std::snprintf(text, sizeof(text), "%s 0x%lx", range->file,
                static_cast<unsigned long>(address - range->bias - 1));
  return text;
}

}  // namespace hook
}  // namespace kqtest

using kqtest::hook::FailThisAllocation;
using kqtest::hook::Next;
using kqtest::hook::PassThrough;

// The replacements. The caller's return address is read here, in the
// function the caller called.
void* operator new(std::size_t size) {
  if (FailThisAllocation(__builtin_return_address(0))) throw std::bad_alloc();
  PassThrough pass;
  return Next(kqtest::hook::g_nextNew, "_Znwm")(size);
}

void* operator new[](std::size_t size) {
  if (FailThisAllocation(__builtin_return_address(0))) throw std::bad_alloc();
  PassThrough pass;
  return Next(kqtest::hook::g_nextArrayNew, "_Znam")(size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (FailThisAllocation(__builtin_return_address(0))) return nullptr;
  PassThrough pass;
  return Next(kqtest::hook::g_nextNothrowNew, "_ZnwmRKSt9nothrow_t")(size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  if (FailThisAllocation(__builtin_return_address(0))) return nullptr;
  PassThrough pass;
  return Next(kqtest::hook::g_nextNothrowArrayNew, "_ZnamRKSt9nothrow_t")(size,
                                                                          tag);
}
