// Reading the Windows version, shared by the platform check and the driver
// location. Both read the extended version record; the source is the
// system's GetVersionExA unless a test replaced it.
#ifndef KIVORQUARN_COMMON_OSVERSION_H_
#define KIVORQUARN_COMMON_OSVERSION_H_

#include "common/Platform.h"

// Zeroes `info`, sets its size to that of the extended record (156 bytes)
// and asks the version source. False when the call fails.
bool QueryOsVersion(OSVERSIONINFOEXA* info);

// The version source: GetVersionExA by default. Tests install a source of
// their own to play any Windows release in both builds; null restores the
// system's call.
typedef BOOL (*OsVersionSource)(OSVERSIONINFOEXA* info);
void SetOsVersionSourceForTesting(OsVersionSource source);

#endif  // KIVORQUARN_COMMON_OSVERSION_H_
