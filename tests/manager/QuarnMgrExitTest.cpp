// The manager is a static object, destroyed at exit while the timer thread
// may still tick and the engine still deliver events on its own thread: a
// process ends that way without a crash or a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

void EndWithTicksAndEventsRunning(SimEngine* sim) {
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  if (mgr->StartQuarn() != 1) std::_Exit(3);
  mgr->StartTimers();
  static const int timers[] = {CQuarnMgrTestPeer::RuleTimer(),
                               CQuarnMgrTestPeer::StatusTimer(),
                               CQuarnMgrTestPeer::FlushTimer()};
  // Ticks as fast as the timer thread takes them, to the very end.
  std::thread([] {
    for (unsigned i = 0;; ++i) kvr::testing::FireTimer(timers[i % 3]);
  }).detach();
  // A backlog that the engine's thread is still delivering during exit.
  for (int i = 0; i < 300; ++i) {
    sim->EmitRuleHit(0xC0A8010A, 0x0A000005, 51000, 80, 1, "100001", "GET /x");
    sim->EmitLog("engine line");
    sim->EmitDiagnostic(std::vector<int>(11, 1));
  }
  std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit while events arrive
}

TEST_F(ManagerTest, ProcessEndsWhileTimersTickAndTheEngineDelivers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWithTicksAndEventsRunning(&sim_), ::testing::ExitedWithCode(0),
              "");
}

// The manager's end, seen from an exit handler that runs after it: the
// handler is registered before the manager exists, and exit runs handlers
// and static destructors in the reverse order of their registration.
int g_timers[3];

void AfterTheManagersEnd() {
  for (int id : g_timers) {
    if (kvr::testing::TimerExists(id))
      std::_Exit(4);  // a timer outlived its owner
  }
  // The engine's events are shut: answered 0 without being read.
  if (OnEngineEvent(nullptr) != 0) std::_Exit(5);
}

void EndAfterAStart() {
  std::atexit(AfterTheManagersEnd);
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  if (mgr->StartQuarn() != 1) std::_Exit(3);
  mgr->StartTimers();
  g_timers[0] = CQuarnMgrTestPeer::RuleTimer();
  g_timers[1] = CQuarnMgrTestPeer::StatusTimer();
  g_timers[2] = CQuarnMgrTestPeer::FlushTimer();
  for (int id : g_timers) {
    if (!kvr::testing::TimerExists(id)) std::_Exit(6);
  }
  if (OnEngineEvent(nullptr) != -1) std::_Exit(7);
  std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit while timers run
}

TEST(ManagerEndTest, StopsItsTimersAndShutsTheEngineEvents) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeOsVersion version(NtVersion(6, 1));
  SimEngine sim;
  ASSERT_TRUE(sim.ok());
  EXPECT_EXIT(EndAfterAStart(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kqtest
