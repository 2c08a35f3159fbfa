// Planted fault: timeEvent on the caller's thread. startTimer calls the
// owner's timeEvent once, right there, before it returns, and the timer
// never ticks again.
#include <atomic>

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {

namespace {

std::atomic<int> g_lastId{0};

// timeEvent is protected; naming it through a derived class calls it on
// any owner.
struct TimerCall : CTimerEvent {
  static void Run(CTimerEvent* owner, int id) {
    void (CTimerEvent::*call)(int) = &TimerCall::timeEvent;
    (owner->*call)(id);
  }
};

}  // namespace

CTimerEvent::CTimerEvent() {}
CTimerEvent::CTimerEvent(const CTimerEvent&) {}
CTimerEvent& CTimerEvent::operator=(const CTimerEvent&) { return *this; }
CTimerEvent::~CTimerEvent() {}

int CTimerEvent::startTimer(unsigned long long) {
  const int id = ++g_lastId;
  TimerCall::Run(this, id);
  return id;
}

void CTimerEvent::timeEvent(int) {}

}  // namespace kvr
