// Test access to the timers of kvrUtil's CTimerEvent: what the stand-in
// library offers beyond the agent's contract (kivorQuarn/host/kvrUtil.h),
// for its own tests, the module's tests and quarn-host. The module never
// includes this: the agent's own library has none of it.
//
// Tests drive timers instead of waiting for their periods: they fire a timer
// at will, look at how it is scheduled and stop it. Every function is safe
// to call from any thread.
#ifndef KIVORQUARN_AGENT_KVRUTIL_KVRTIMERTESTING_H_
#define KIVORQUARN_AGENT_KVRUTIL_KVRTIMERTESTING_H_

#include <vector>

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {
namespace testing {

// Stops timer `id` of `owner`: it never fires again, and a timeEvent of it
// that runs on the timer thread has returned when this returns (unless this
// is called from that call). False for an id that is not a running timer of
// `owner`. An owner's other timers stop with it (its base's destructor).
KVRUTIL_API bool KillTimer(CTimerEvent* owner, int id);

// Runs the owner's timeEvent(id) on the timer thread now, as a tick would,
// and returns once it has returned. The timer's own schedule is unchanged.
// False when no timer has this id (or its owner went away before the call
// could run). Called from inside a timeEvent, it runs the call directly.
KVRUTIL_API bool FireTimer(int id);

// The ids of the running timers of `owner`, lowest first: the order they
// were started in (until the ids wrap around). For a test that drives the
// timers of an object whose ids it cannot read.
KVRUTIL_API std::vector<int> TimerIds(const CTimerEvent* owner);

// Whether a timer of this id exists: started and its owner not destroyed.
KVRUTIL_API bool TimerExists(int id);

// The period the timer was started with, in milliseconds; 0 for an unknown
// id.
KVRUTIL_API unsigned long long TimerPeriod(int id);

// Milliseconds until the timer's next tick (0 when it is due), or -1 when it
// never fires on its own: a period of 0, a period beyond what the clock can
// reach, or an unknown id.
KVRUTIL_API long long TimerDueInMs(int id);

// A function that startTimer calls on its caller's thread once the new timer
// exists, just before it returns its id (null: none), as an agent whose
// startTimer waits for its timer thread would hold the caller there. It may
// fire timers and wait for them.
typedef void (*StartTimerHook)(CTimerEvent* owner, int id);
KVRUTIL_API void SetStartTimerHookForTesting(StartTimerHook hook);

}  // namespace testing
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_KVRTIMERTESTING_H_
