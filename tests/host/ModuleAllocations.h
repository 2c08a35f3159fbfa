// Counting, and failing one by one, the allocations that the module itself
// makes: those whose caller is code of the shared module (libkivorQuarn.so,
// kivorQuarn.dll), also when the C++ runtime allocates on its behalf (a
// string that grows inside libstdc++ for the module). Allocations of the
// test, of the agent's stand-ins and of the simulated engine are neither
// counted nor failed.
//
// How: every operator new of the process goes through a function of this
// test's. Natively the executable replaces operator new, which the dynamic
// linker hands every library. Under mingw each DLL calls libstdc++-6.dll's
// own operator new, whose first bytes are patched into a jump to that
// function. The function looks at its caller; a caller in the C++ runtime
// (libstdc++, libgcc) is walked past (_Unwind_Backtrace) to the first frame
// outside it, and the binary that frame lives in decides.
//
// Only the operator new forms are seen: RapidJSON and the C runtime
// allocate with malloc, which is neither counted nor failed.
//
// Threads: the count is process-wide, so the k-th allocation is the same one
// in every run only while one thread at a time runs the module's code.
#ifndef KIVORQUARN_TESTS_HOST_MODULEALLOCATIONS_H_
#define KIVORQUARN_TESTS_HOST_MODULEALLOCATIONS_H_

#include <string>

namespace kqtest {

// Puts the hook in place, once; the module must be loaded (it is linked).
// False, and nothing counted ever, when that is not possible here.
bool InstallAllocationHook();

// Counts the module's allocations from now on, from 1; the `failAt`-th one
// throws std::bad_alloc instead (0: none fails).
void StartCountingModuleAllocations(long failAt);
// Stops counting and answers the count.
long StopCountingModuleAllocations();
// Whether the allocation to fail was reached in the last counting.
bool FailedModuleAllocation();
// The module's frames of that allocation, innermost first, as "FILE
// 0xADDRESS 0xADDRESS ..." for addr2line (empty when none failed).
std::string FailedAllocationSite();
// Allocations whose caller could not be told (a walk that did not find the
// caller's frame), since the hook was installed; counted as not the
// module's. A working hook has none.
long UnattributedAllocations();

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_HOST_MODULEALLOCATIONS_H_
