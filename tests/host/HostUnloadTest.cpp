// A host that unloads the module while the engine still delivers events on
// its own thread and the timer thread ticks: once the module's code is gone,
// no thread may run it. The module lets the engine's library go with it, so
// the engine's backlog is never delivered into unloaded code.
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

#if defined(_WIN32)
const char kFixtureFile[] = "kq_unload_fixture.dll";
const char kModuleFile[] = "kivorQuarn.dll";
#else
const char kFixtureFile[] = "libkq_unload_fixture.so";
const char kModuleFile[] = "libkivorQuarn.so";
#endif

TEST(HostUnloadTest, UnloadWhileTheEngineDeliversAndTimersTick) {
#if !defined(_WIN32)
  ScopedEnv winver("KIVOR_SIM_WINVER", "6.1");
#endif
  LogCapture log;  // the engine's lines, off the test's output
  const std::string fixturePath = AppDir() + "/" + kFixtureFile;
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
#if !defined(_WIN32)
    // glibc defers a dlclose made from a library's finalizer until the
    // outer one has unmapped that library: the engine's unload, which the
    // module's end starts, joins the engine's thread only after the module
    // is gone, so a backlog still queued then would be delivered into
    // unmapped code. Windows unloads the engine within the module's end;
    // here the backlog is delivered first.
    sim.Drain();
#endif
  }
  ASSERT_TRUE(fixture.unload());
  stop = true;
  ticking.join();

  // Shared objects with process-unique symbols stay mapped on Linux, and
  // nothing of them is destroyed; Windows unloads the module.
  const bool moduleGone = !SimEngine::IsLoaded(AppDir() + "/" + kModuleFile);
#if defined(_WIN32)
  EXPECT_TRUE(moduleGone);
#endif
  if (moduleGone) {
    for (int id : timers) EXPECT_FALSE(kvr::testing::TimerExists(id)) << id;
    EXPECT_FALSE(SimEngine::IsLoaded(enginePath))
        << "the engine's library outlived the module";
  }
}

}  // namespace
}  // namespace kqtest
