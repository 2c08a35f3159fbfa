// A host that unloads the module while the engine still delivers events on
// its own thread and the timer thread ticks. A module that has handed the
// engine its callback and started its timers keeps itself loaded: the
// host's unload takes nothing away from the threads that run it, the engine
// goes on delivering into it and the timers go on ticking.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/host/UnloadFixture.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

TEST(HostUnloadTest, UnloadWhileTheEngineDeliversAndTimersTick) {
#if !defined(_WIN32)
  ScopedEnv winver("KIVOR_SIM_WINVER", "6.1");
#endif
  LogCapture log;  // the engine's lines, off the test's output
  const std::string fixturePath = AppDir() + "/" + kUnloadFixtureFile;
  kvr::CLibLoader fixture(fixturePath.c_str());
  ASSERT_TRUE(fixture.load()) << fixture.error();
  auto start = reinterpret_cast<KqUnloadFixtureStartFn>(
      fixture.resolve("KqUnloadFixtureStart"));
  auto timer = reinterpret_cast<KqUnloadFixtureTimerFn>(
      fixture.resolve("KqUnloadFixtureTimer"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(start(), 1);
  const int timers[] = {timer(0), timer(1), timer(2)};
  for (int id : timers) ASSERT_TRUE(kvr::testing::TimerExists(id));

  std::atomic<bool> stop{false};
  std::thread ticking([&] {
    for (unsigned i = 0; !stop; ++i) kvr::testing::FireTimer(timers[i % 3]);
  });
  std::string enginePath;
  {
    SimEngine sim;  // its own reference goes before the unload
    ASSERT_TRUE(sim.ok());
    enginePath = sim.path();
    for (int i = 0; i < 300; ++i) {
      sim.EmitRuleHit(0xC0A8010A, 0x0A000005, 51000, 80, 1, "100001", "GET /x");
      sim.EmitLog("engine line");
      sim.EmitDiagnostic(std::vector<int>(11, 1));
    }
    ASSERT_TRUE(fixture.unload());
    // The backlog is delivered into the module, which is still there.
    sim.Drain();
    sim.EmitLog("after the unload");
    sim.Drain();
  }
  stop = true;
  ticking.join();

  EXPECT_TRUE(SimEngine::IsLoaded(AppDir() + "/" + kModuleFile));
  EXPECT_TRUE(SimEngine::IsLoaded(enginePath));
  for (int id : timers) {
    EXPECT_TRUE(kvr::testing::TimerExists(id)) << id;
    EXPECT_TRUE(kvr::testing::FireTimer(id)) << id;
  }
  EXPECT_NE(log.Raw().find("after the unload"), std::string::npos);
}

}  // namespace
}  // namespace kqtest
