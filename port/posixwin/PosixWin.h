// POSIX emulation of the Windows calls that the module makes: the version
// query and the module-handle query that keeps the module loaded.
//
// Only what the module calls exists here. The version's answers come from
// the environment, so tests can play any Windows release:
//   KIVOR_SIM_WINVER=MAJOR.MINOR           platform id 2 (NT), that version
//   KIVOR_SIM_WINVER=PLATFORM:MAJOR.MINOR  the given platform id
//   KIVOR_SIM_WINVER=fail                  the call fails
//   unset (or unreadable)                  platform id 0: not Windows
// The variable is read on every call.
#ifndef KIVORQUARN_PORT_POSIXWIN_POSIXWIN_H_
#define KIVORQUARN_PORT_POSIXWIN_POSIXWIN_H_

#include <stdint.h>

#include "kivorQuarn/Export.h"

#if defined(POSIXWIN_BUILD)
#define POSIXWIN_API KQ_DLL_EXPORT
#else
#define POSIXWIN_API KQ_DLL_IMPORT
#endif

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;  // 32 bits on every target, as on Windows
typedef char CHAR;
typedef wchar_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef void* HMODULE;

#define VER_PLATFORM_WIN32_NT 2

// The basic version record (148 bytes) and its extended form (156 bytes).
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

static_assert(sizeof(OSVERSIONINFOA) == 148, "version record layout");
static_assert(sizeof(OSVERSIONINFOEXA) == 156,
              "extended version record layout");

// Fills the record whose dwOSVersionInfoSize is 148 or 156; any other size,
// a null record or KIVOR_SIM_WINVER=fail answers 0 (failure).
extern "C" POSIXWIN_API BOOL GetVersionExA(OSVERSIONINFOA* info);

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// The library that holds the address `name` (FROM_ADDRESS is required: no
// lookup by name). With PIN it is never unloaded afterwards, whatever its
// users close (RTLD_NODELETE); the main program counts as pinned already.
// Answers nonzero and the library's handle in *module; 0 when the address
// is in no library or the library cannot be pinned.
extern "C" POSIXWIN_API BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name,
                                                HMODULE* module);

#endif  // KIVORQUARN_PORT_POSIXWIN_POSIXWIN_H_
