// The clock of the status report: seconds since the Unix epoch, as the C
// library's time function gives them. Tests drive it instead of waiting.
#ifndef KIVORQUARN_MANAGER_STATUSCLOCK_H_
#define KIVORQUARN_MANAGER_STATUSCLOCK_H_

#include <stdint.h>

int64_t StatusClockNow();

// Replaces the clock (null restores the system's).
typedef int64_t (*StatusClockFn)();
void SetStatusClockForTesting(StatusClockFn clock);

#endif  // KIVORQUARN_MANAGER_STATUSCLOCK_H_
