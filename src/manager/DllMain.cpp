// The library's entry point. Nothing of the module runs at attach time: the
// manager is built on the host's first call. Thread notifications are of no
// use to the module and only cost the loader work, so it asks to be spared
// them; the loader refuses for a library with thread-local storage, which
// the mingw runtime gives this one, and the notifications that then arrive
// change nothing.
//
// The module's thread-locals are plain data that the C runtime allocates per
// thread and frees at the thread's end without running code of the module,
// so a thread may outlive the library (see ThreadExitHost in the tests).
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
