// The library's entry point. Nothing of the module runs at attach time: the
// manager is built on the host's first call. Thread notifications are of no
// use to the module and only cost the loader work.
//
// The C runtime calls this before it destroys the library's static objects.
// A non-null `reserved` on detach means that the process ends, rather than
// that the host unloads the library.
#include "common/ModuleLifetime.h"
#include "common/Platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                               LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) NoteProcessEnding();
  return TRUE;
}
