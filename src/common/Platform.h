// The operating-system calls the module makes, behind one include.
//
// On Windows these are the real Windows and Winsock declarations. Elsewhere
// the platform layer's POSIX emulation (port/posixwin) declares the same
// names (GetVersionExA and its version record); the byte-order functions
// are the system's.
#ifndef KIVORQUARN_COMMON_PLATFORM_H_
#define KIVORQUARN_COMMON_PLATFORM_H_

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>

#include "posixwin/PosixWin.h"
#endif

#endif  // KIVORQUARN_COMMON_PLATFORM_H_
