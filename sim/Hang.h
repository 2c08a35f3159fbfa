// Entry points made to hang: a test asks that the calls of one entry take a
// given time before they do their work, as an engine stuck in a driver call
// would, to see what the module does with a call that does not return.
#ifndef KIVORQUARN_SIM_HANG_H_
#define KIVORQUARN_SIM_HANG_H_

namespace quarnsim {

// From now on each call of `entry` waits `milliseconds` (asleep, holding
// nothing of the engine) before it runs; 0 or less: no longer.
void SetHang(const char* entry, int milliseconds);
// Undoes every SetHang.
void ClearHangs();
// Called first by each entry point.
void HangIfAsked(const char* entry);
// Calls that are waiting in HangIfAsked now, and calls that have left it
// since the library was loaded.
int HangingCalls();
int HungCallsReturned();

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_HANG_H_
