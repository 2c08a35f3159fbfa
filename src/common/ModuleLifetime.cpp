#include "common/ModuleLifetime.h"

#include <atomic>

#include "common/Log.h"
#include "common/Platform.h"

namespace {

std::atomic<bool> g_bProcessEnding{false};
std::atomic<bool> g_bKeptLoaded{false};

}  // namespace

void NoteProcessEnding() { g_bProcessEnding.store(true); }

bool ProcessIsEnding() { return g_bProcessEnding.load(); }

void KeepModuleLoaded() {
  if (g_bKeptLoaded.load() || g_bKeptLoaded.exchange(true)) return;
  HMODULE self = nullptr;
  // Any address inside the module names it.
  const BOOL pinned = GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
      reinterpret_cast<LPCWSTR>(&g_bKeptLoaded), &self);
  if (pinned == 0) {
    QUARN_LOG(2,
              "the module cannot keep itself loaded: unloading it while "
              "the engine or a timer may call it is unsafe");
  }
}
