// The library's entry point. Nothing of the module runs at attach time: the
// manager is built on the host's first call. Thread notifications are of no
// use to the module and only cost the loader work.
#include "common/Platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                               LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
