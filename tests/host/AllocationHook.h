// The parts of the allocation hook (ModuleAllocations.h) that differ by
// target, and what the replaced operator new of each target calls.
#ifndef KIVORQUARN_TESTS_HOST_ALLOCATIONHOOK_H_
#define KIVORQUARN_TESTS_HOST_ALLOCATIONHOOK_H_

#include <stdint.h>

#include <string>

namespace kqtest {
namespace hook {

// Which binary code at an address belongs to.
enum class Owner {
  kOther,    // the test, the stand-ins, the simulated engine, the system
  kRuntime,  // the C and C++ runtime: walked past to its caller
  kModule,
};

// By target (AllocationHook_posix.cpp, AllocationHook_win32.cpp). Install
// learns where the binaries loaded now lie and routes every operator new to
// one that asks FailThisAllocation first; binaries loaded later count as
// kOther. Called once, before the counting starts.
bool Install();
Owner OwnerOf(uintptr_t address);
// "FILE 0xADDRESS" as addr2line takes it, for code of the module.
std::string SiteOf(uintptr_t address);

// The replaced operator new asks this first, with the address its caller
// returns to: true when the allocation is to fail (with std::bad_alloc).
bool FailThisAllocation(void* caller);

// While one lives on a thread, the allocations of that thread pass without
// a look: the replacement's own way on to the real operator new, which may
// call operator new again.
class PassThrough {
 public:
  PassThrough();
  ~PassThrough();
  PassThrough(const PassThrough&) = delete;
  PassThrough& operator=(const PassThrough&) = delete;
};

}  // namespace hook
}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_HOST_ALLOCATIONHOOK_H_
