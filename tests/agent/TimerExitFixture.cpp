#include "tests/agent/TimerExitFixture.h"

#include <atomic>
#include <thread>

#include "kivorQuarn/host/kvrUtil.h"

namespace {

std::atomic<bool> g_entered{false};
std::atomic<bool> g_released{false};

class StaticOwner : public kvr::CTimerEvent {
 public:
  int Start() { return startTimer(0); }

 protected:
  void timeEvent(int) override {
    g_entered = true;
    while (!g_released) std::this_thread::yield();
  }
};

// Destroyed when the library is unloaded, on Windows after the process's
// other threads were ended.
StaticOwner g_owner;

}  // namespace

int KvrTimerExitFixtureStart(void) { return g_owner.Start(); }

int KvrTimerExitFixtureEntered(void) { return g_entered ? 1 : 0; }

void KvrTimerExitFixtureRelease(void) { g_released = true; }
