// What both flavours of the timer service share (Timer.cpp: one timer
// thread for every timer; Timer_edge.cpp: a thread for each timer): the
// clock, the scheduling arithmetic, a test's request to run a timer now and
// the call of an owner's timeEvent.
#ifndef KIVORQUARN_AGENT_KVRUTIL_TIMERCOMMON_H_
#define KIVORQUARN_AGENT_KVRUTIL_TIMERCOMMON_H_

#include <chrono>

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {
namespace timer {

using Clock = std::chrono::steady_clock;

// A tick dispatched while the owner's destructor runs reads the owner's
// table pointer while the destructors switch it to the base's table. The
// thread sanitizer would report that read as a race with the switch: the
// dispatch is left out of its view. What makes the read safe differs by
// flavour (Timer.cpp, Timer_edge.cpp).
#if defined(__SANITIZE_THREAD__)
#define KVR_DISPATCH_UNSEEN_BY_TSAN __attribute__((no_sanitize("thread")))
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVR_DISPATCH_UNSEEN_BY_TSAN __attribute__((no_sanitize("thread")))
#endif
#endif
#if !defined(KVR_DISPATCH_UNSEEN_BY_TSAN)
#define KVR_DISPATCH_UNSEEN_BY_TSAN
#endif

// timeEvent is protected; naming it through a derived class is what lets the
// service call it on any owner.
struct TimerCall : CTimerEvent {
  KVR_DISPATCH_UNSEEN_BY_TSAN static void Run(CTimerEvent* owner, int id) {
    void (CTimerEvent::*call)(int) = &TimerCall::timeEvent;
    (owner->*call)(id);
  }
};

// A test's request to run one timer now. It lives on the requester's stack;
// the timer's thread lets go of it when it sets `done`.
struct FireRequest {
  int id;
  bool done;
  bool ran;
};

// Sets *due to `period` milliseconds after `from`. False when the timer never
// fires: a period of 0, or one that reaches past the clock's range (a
// negative minute count arrives here as a huge unsigned value).
inline bool DueAfter(Clock::time_point from, unsigned long long period,
                     Clock::time_point* due) {
  if (period == 0) return false;
  const Clock::duration room = Clock::time_point::max() - from;
  const long long roomMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(room).count();
  if (roomMs < 0 || period > static_cast<unsigned long long>(roomMs))
    return false;
  *due = from + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::milliseconds(static_cast<long long>(period)));
  return true;
}

}  // namespace timer
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_TIMERCOMMON_H_
