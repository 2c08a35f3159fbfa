// Under mingw every DLL calls libstdc++-6.dll's operator new: a replacement
// in the executable would serve the executable alone. So the first bytes of
// libstdc++'s operator new(unsigned) become a jump to the function below; its
// array and nothrow forms call that one (the array form jumps to it), and the
// module uses no aligned form. The function allocates with malloc, which
// libstdc++'s operator delete frees with free.
#include <windows.h>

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
  uintptr_t preferredBase;  // the image base that addr2line reads addresses by
  const char* file;
};

// Libraries whose frames lie between an allocation and the code it was made
// for: the C++ runtime and the C library.
const struct {
  const wchar_t* name;
  const char* file;
  Owner owner;
} kBinaries[] = {
    {L"kivorQuarn.dll", "kivorQuarn.dll", Owner::kModule},
    {L"libstdc++-6.dll", "libstdc++-6.dll", Owner::kRuntime},
    {L"libgcc_s_dw2-1.dll", "libgcc_s_dw2-1.dll", Owner::kRuntime},
    {L"libwinpthread-1.dll", "libwinpthread-1.dll", Owner::kRuntime},
    {L"msvcrt.dll", "msvcrt.dll", Owner::kRuntime},
};
const int kBinaryCount = sizeof(kBinaries) / sizeof(kBinaries[0]);

// Filled once by Install, before the counting starts, and only read after.
Range g_ranges[kBinaryCount];
int g_rangeCount = 0;

const Range* RangeOf(uintptr_t address) {
  for (int i = 0; i < g_rangeCount; ++i) {
    if (address >= g_ranges[i].begin && address < g_ranges[i].end)
      return &g_ranges[i];
  }
  return nullptr;
}

const IMAGE_NT_HEADERS* Headers(HMODULE module) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// Writes a jump to `to` over the first five bytes of `from`.
bool PatchJump(void* from, const void* to) {
  unsigned char* code = static_cast<unsigned char*>(from);
  DWORD protection = 0;
  if (!VirtualProtect(code, 5, PAGE_EXECUTE_READWRITE, &protection))
    return false;
  const int32_t offset = static_cast<int32_t>(
      reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(code + 5));
  code[0] = 0xE9;
  std::memcpy(code + 1, &offset, sizeof(offset));
  VirtualProtect(code, 5, protection, &protection);
  FlushInstructionCache(GetCurrentProcess(), code, 5);
  return true;
}

}  // namespace

// What libstdc++'s operator new jumps to: the caller's frame is the one
// that called operator new, and it returns there.
extern "C" void* KqHookedOperatorNew(std::size_t size) {
  if (FailThisAllocation(__builtin_return_address(0))) throw std::bad_alloc();
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

bool Install() {
  g_rangeCount = 0;
  for (const auto& binary : kBinaries) {
    HMODULE module = GetModuleHandleW(binary.name);
    if (module == nullptr) continue;
    const IMAGE_NT_HEADERS* headers = Headers(module);
    Range& range = g_ranges[g_rangeCount++];
    range.begin = reinterpret_cast<uintptr_t>(module);
    range.end = range.begin + headers->OptionalHeader.SizeOfImage;
    range.owner = binary.owner;
    range.preferredBase = headers->OptionalHeader.ImageBase;
    range.file = binary.file;
  }
  HMODULE runtime = GetModuleHandleW(L"libstdc++-6.dll");
  if (runtime == nullptr || GetModuleHandleW(L"kivorQuarn.dll") == nullptr)
    return false;
  // The plain form, operator new(unsigned int).
  FARPROC plainNew = GetProcAddress(runtime, "_Znwj");
  return plainNew != nullptr &&
         PatchJump(reinterpret_cast<void*>(plainNew),
                   reinterpret_cast<const void*>(&KqHookedOperatorNew));
}

Owner OwnerOf(uintptr_t address) {
  const Range* range = RangeOf(address);
  return range != nullptr ? range->owner : Owner::kOther;
}

std::string SiteOf(uintptr_t address) {
  const Range* range = RangeOf(address);
  if (range == nullptr) return "?";
  char text[320];
  // The return address is one past the call.
  std::snprintf(text, sizeof(text), "%s 0x%lx", range->file,
                static_cast<unsigned long>(address - range->begin +
                                           range->preferredBase - 1));
  return text;
}

}  // namespace hook
}  // namespace kqtest
