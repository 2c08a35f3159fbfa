// Test access to the timers of kvrUtil's CTimerEvent.
//
// Tests drive timers instead of waiting for their periods: they fire a timer
// at will and look at how it is scheduled. Every function is safe to call
// from any thread.
#ifndef KIVORQUARN_AGENT_KVRUTIL_KVRTIMERTESTING_H_
#define KIVORQUARN_AGENT_KVRUTIL_KVRTIMERTESTING_H_

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {
namespace testing {

// Runs the owner's timeEvent(id) on the timer thread now, as a tick would,
// and returns once it has returned. The timer's own schedule is unchanged.
// False when no timer has this id (or its owner went away before the call
// could run). Called from inside a timeEvent, it runs the call directly.
KVRUTIL_API bool FireTimer(int id);

// Whether a timer of this id exists: started and its owner not destroyed.
KVRUTIL_API bool TimerExists(int id);

// The period the timer was started with, in milliseconds; 0 for an unknown
// id.
KVRUTIL_API unsigned long long TimerPeriod(int id);

// Milliseconds until the timer's next tick (0 when it is due), or -1 when it
// never fires on its own: a period of 0, a period beyond what the clock can
// reach, or an unknown id.
KVRUTIL_API long long TimerDueInMs(int id);

}  // namespace testing
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_KVRTIMERTESTING_H_
