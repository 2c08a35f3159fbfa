#include "tests/host/ModuleAllocations.h"

#include <unwind.h>

#include <atomic>

#include "tests/host/AllocationHook.h"

namespace kqtest {

namespace {

std::atomic<bool> g_installed{false};
std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};
std::atomic<long> g_failAt{0};
std::atomic<bool> g_failed{false};
std::atomic<long> g_unattributed{0};

// Plain data: no destructor runs at a thread's end.
thread_local int t_passThrough = 0;

// A walk up the stack from the hook: past the hook's own frames to the frame
// its caller returns to, then past the runtime's frames.
struct Walk {
  uintptr_t caller;
  bool foundCaller;
  bool done;
  hook::Owner owner;
  uintptr_t site;
};

_Unwind_Reason_Code StepOut(struct _Unwind_Context* context, void* arg) {
  Walk* walk = static_cast<Walk*>(arg);
  const uintptr_t address = _Unwind_GetIP(context);
  if (!walk->foundCaller) {
    if (address != walk->caller) return _URC_NO_REASON;
    walk->foundCaller = true;
  }
  const hook::Owner owner = hook::OwnerOf(address);
  if (owner == hook::Owner::kRuntime) return _URC_NO_REASON;
  walk->owner = owner;
  walk->site = address;
  walk->done = true;
  return _URC_END_OF_STACK;
}

// Whose allocation it is whose operator new returns to `caller`; `*site` the
// owner's frame.
hook::Owner AllocationOwner(uintptr_t caller, uintptr_t* site) {
  const hook::Owner direct = hook::OwnerOf(caller);
  *site = caller;
  if (direct != hook::Owner::kRuntime) return direct;
  Walk walk{caller, false, false, hook::Owner::kOther, 0};
  _Unwind_Backtrace(&StepOut, &walk);
  if (!walk.done) {
    ++g_unattributed;
    return hook::Owner::kOther;
  }
  *site = walk.site;
  return walk.owner;
}

// The module's frames of the failed allocation, innermost first: its call
// path in the module.
const int kSiteFrames = 16;
uintptr_t g_siteFrames[kSiteFrames];
int g_siteFrameCount = 0;

_Unwind_Reason_Code NoteModuleFrame(struct _Unwind_Context* context,
                                    void* /*arg*/) {
  const uintptr_t address = _Unwind_GetIP(context);
  if (hook::OwnerOf(address) == hook::Owner::kModule)
    g_siteFrames[g_siteFrameCount++] = address;
  return g_siteFrameCount < kSiteFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

namespace hook {

PassThrough::PassThrough() { ++t_passThrough; }
PassThrough::~PassThrough() { --t_passThrough; }

bool FailThisAllocation(void* caller) {
  if (!g_counting.load(std::memory_order_relaxed) || t_passThrough != 0)
    return false;
  uintptr_t site = 0;
  {
    PassThrough walking;
    if (AllocationOwner(reinterpret_cast<uintptr_t>(caller), &site) !=
        Owner::kModule)
      return false;
  }
  if (++g_count != g_failAt.load(std::memory_order_relaxed)) return false;
  g_siteFrameCount = 0;
  {
    PassThrough walking;
    _Unwind_Backtrace(&NoteModuleFrame, nullptr);
  }
  if (g_siteFrameCount == 0) g_siteFrames[g_siteFrameCount++] = site;
  g_failed = true;
  return true;
}

}  // namespace hook

bool InstallAllocationHook() {
  if (!g_installed) g_installed = hook::Install();
  return g_installed;
}

void StartCountingModuleAllocations(long failAt) {
  g_count = 0;
  g_failAt = failAt;
  g_failed = false;
  g_counting = g_installed.load();
}

long StopCountingModuleAllocations() {
  g_counting = false;
  return g_count;
}

bool FailedModuleAllocation() { return g_failed; }

std::string FailedAllocationSite() {
  if (!g_failed) return std::string();
  std::string site = hook::SiteOf(g_siteFrames[0]);
  for (int i = 1; i < g_siteFrameCount; ++i) {
    const std::string frame = hook::SiteOf(g_siteFrames[i]);
    site += frame.substr(frame.rfind(' '));
  }
  return site;
}

long UnattributedAllocations() { return g_unattributed; }

}  // namespace kqtest
