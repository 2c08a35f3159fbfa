// Host threads, the timer thread and the engine's event thread all in the
// manager at once. The thread sanitizer build checks that nothing races; in
// every build the joins show that nothing deadlocks, and the final stop that
// the manager and the engine still agree afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kvrUtil/kvrTimerTesting.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

// Small enough for a few seconds under the thread sanitizer and under Wine.
const int kHostRounds = 100;
const int kTimerRounds = 150;
const int kEventRounds = 200;

TEST_F(ManagerTest, HostCallsTimerTicksAndEngineEventsTogether) {
  ScopedEnv quiet("KVR_LOG_LEVEL", "1");
  // Started first, so that the engine holds the module's callback and its
  // events reach the module from the first round on.
  Started();
  Mgr()->StartTimers();
  const int timers[] = {CQuarnMgrTestPeer::RuleTimer(),
                        CQuarnMgrTestPeer::StatusTimer(),
                        CQuarnMgrTestPeer::FlushTimer()};
  CQuarnMgr* mgr = Mgr();
  CQuarnConfig* config = Config();
  SimEngine* sim = &sim_;

  // Every thread waits at the gate, so that all of them are in the manager
  // at once rather than one after the other as they are made.
  std::atomic<bool> open{false};
  auto gate = [&open] {
    while (!open.load()) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  threads.emplace_back([mgr, gate] {
    gate();
    for (int i = 0; i < kHostRounds; ++i) {
      mgr->StartQuarn();
      mgr->IsQuarnRunning();
      mgr->StopQuarn();
    }
  });
  threads.emplace_back([mgr, gate] {
    gate();
    for (int i = 0; i < kHostRounds; ++i) {
      int result = 0;
      mgr->OnConfig(i % 2 == 0, result);
      mgr->IsWafRunning();
    }
  });
  threads.emplace_back([mgr, gate] {
    gate();
    for (int i = 0; i < kHostRounds; ++i) {
      mgr->StartQuarn();
      mgr->IsWafRunning();
      mgr->IsQuarnRunning();
    }
  });
  // Settings change under the configuration calls: the engine switch off
  // turns OnConfig into a stop, the WAF switch changes what it applies.
  threads.emplace_back([config, gate] {
    gate();
    for (int i = 0; i < kHostRounds; ++i) {
      config->SetEnableWaf(i % 3 != 0);
      config->SetEnableQuarn(i % 4 != 0);
    }
    config->SetEnableQuarn(true);
    config->SetEnableWaf(true);
  });
  threads.emplace_back([&timers, gate] {
    gate();
    for (int i = 0; i < kTimerRounds; ++i) {
      for (int id : timers) kvr::testing::FireTimer(id);
    }
  });
  threads.emplace_back([sim, gate] {
    gate();
    const std::vector<int> counters(11, 1);
    for (int i = 0; i < kEventRounds; ++i) {
      sim->EmitRuleHit(0xC0A8010A, 0x0A000005, 51000, 80, 1, "100001",
                       "GET /x");
      sim->EmitLog("engine line");
      sim->EmitDiagnostic(counters);
    }
  });
  open = true;
  for (std::thread& t : threads) t.join();

  ASSERT_TRUE(Mgr()->StopQuarn());
  sim_.Drain();
  EXPECT_FALSE(sim_.IsStarted());
  EXPECT_FALSE(sim_.IsInstalled(2));
  EXPECT_FALSE(sim_.IsInstalled(4));
  EXPECT_FALSE(CQuarnMgrTestPeer::Started());
  EXPECT_FALSE(Mgr()->IsQuarnRunning());
  EXPECT_FALSE(Mgr()->IsWafRunning());

  // And the manager still works from a known state.
  EXPECT_EQ(Mgr()->StartQuarn(), 1);
  EXPECT_TRUE(Mgr()->IsQuarnRunning());
  EXPECT_TRUE(Mgr()->IsWafRunning());
}

}  // namespace
}  // namespace kqtest
