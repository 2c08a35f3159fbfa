// A tick of a timer that StartTimers has already started, arriving while
// StartTimers goes on to start the next ones. The agent's startTimer may
// wait until no tick runs (an agent whose timer list stays locked while a
// tick runs, as the edge flavour of the stand-ins does): then a tick must
// not wait for StartTimers either, or neither ever returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/Boundary.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

// How long the rule tick gets to reach the manager before StartTimers goes
// on: it fires on another thread, and nothing of the manager tells when it
// has arrived.
const auto kTickArrival = std::chrono::milliseconds(50);
// A deadlock cannot be undone: past this, the test ends the process.
const auto kDeadlockLimit = std::chrono::seconds(5);

Signal g_tickReturned;

// At the point between the rule timer's start and the status timer's, on
// the host's thread: the rule timer ticks, once.
void TickTheRuleTimer(const char* point) {
  static bool ticked = false;
  if (std::strcmp(point, "CQuarnMgr::StartTimers") != 0 || ticked) return;
  ticked = true;
  const int rule = CQuarnMgrTestPeer::RuleTimer();
  std::thread([rule] {
    kvr::testing::FireTimer(rule);
    g_tickReturned.Set();
  }).detach();
  std::this_thread::sleep_for(kTickArrival);
}

TEST_F(ManagerTest, ATickWhileTheTimersStartHoldsUpNeither) {
  SetBoundaryHookForTesting(&TickTheRuleTimer);
  Signal started;
  std::thread host([this, &started] {
    Mgr()->StartTimers();
    started.Set();
  });
  const bool returned = started.Wait(kDeadlockLimit);
  const bool tickReturned = g_tickReturned.Wait(kDeadlockLimit);
  if (!returned || !tickReturned) {
    std::fprintf(stderr,
                 "StartTimers %s, the rule tick %s, after %lld s: the two "
                 "wait for each other\n",
                 returned ? "returned" : "did not return",
                 tickReturned ? "returned" : "did not return",
                 static_cast<long long>(kDeadlockLimit.count()));
    std::fflush(stderr);
    std::_Exit(1);  // both threads are stuck for good
  }
  host.join();
  SetBoundaryHookForTesting(nullptr);
  EXPECT_NE(CQuarnMgrTestPeer::StatusTimer(), 0);
  EXPECT_NE(CQuarnMgrTestPeer::FlushTimer(), 0);
}

}  // namespace
}  // namespace kqtest
