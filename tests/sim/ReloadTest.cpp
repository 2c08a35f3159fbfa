// Loading, using, unloading and reloading the engine library in one
// process, as the module does: unloading stops the engine's thread, and a
// reloaded library is a fresh engine. No test here holds a SimEngine across
// the unload, or the library would stay loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/sim/SimTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string LibraryPath() { return AppDir() + "/quarn/quarn-user.dll"; }

class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SimEngine::IsLoaded(LibraryPath()));
    EventLog::Get().Clear();
  }
  void TearDown() override { EventLog::Get().Clear(); }
  DriverFile driver_;
};

TEST_F(ReloadTest, ReloadedLibraryIsAFreshEngine) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      SimEngine sim;
      ASSERT_TRUE(sim.ok());
      EXPECT_TRUE(SimEngine::IsLoaded(LibraryPath()));
      Entries e;
      ASSERT_TRUE(e.Resolve(sim));
      EXPECT_FALSE(sim.IsInstalled(2)) << "nothing left from the last round";
      EXPECT_THAT(sim.Calls(), IsEmpty());
      EXPECT_EQ(sim.Callback(), nullptr);

      ASSERT_EQ(e.init_defense_mod(driver_.path(), 2, &EventLog::Callback), 0);
      ASSERT_EQ(e.start_defense_engine(), 0);
      EXPECT_EQ(sim.EmitLog("round " + std::to_string(round)), 2);
      EXPECT_EQ(sim.Drain(), 3);
    }
    EXPECT_FALSE(SimEngine::IsLoaded(LibraryPath()));
  }
  EXPECT_EQ(EventLog::Get().Deliveries().size(), 9u);
}

TEST_F(ReloadTest, TwoHandlesShareOneInstance) {
  std::unique_ptr<SimEngine> first(new SimEngine);
  ASSERT_TRUE(first->ok());
  first->SetInstalled(4, true);
  {
    SimEngine second;
    EXPECT_TRUE(second.IsInstalled(4));
  }
  EXPECT_TRUE(SimEngine::IsLoaded(LibraryPath())) << "the first still holds it";
  EXPECT_TRUE(first->IsInstalled(4));
  first.reset();
  EXPECT_FALSE(SimEngine::IsLoaded(LibraryPath()));
}

// Unloading while a callback runs and more events wait: the unload waits
// for the running callback, drops the rest, and no code of the library runs
// afterwards (the sanitizers and the unmapped code would show it).
TEST_F(ReloadTest, UnloadWhileDeliveringStopsTheThread) {
  std::unique_ptr<SimEngine> sim(new SimEngine);
  ASSERT_TRUE(sim->ok());
  Entries e;
  ASSERT_TRUE(e.Resolve(*sim));

  Gate gate;
  std::atomic<int> in_callback(0);
  EventLog::Get().SetHook([&](int index) {
    ++in_callback;
    if (index == 0) {
      gate.Arrive();
      gate.Wait();
    }
    --in_callback;
  });
  ASSERT_EQ(e.init_defense_mod(driver_.path(), 2, &EventLog::Callback), 0);
  for (int i = 0; i < 1000; ++i) sim->EmitLog("pending");
  gate.WaitForArrival();

  int running_after_unload = -1;
  std::thread unloader([&] {
    sim.reset();
    running_after_unload = in_callback;
  });
  gate.Open();
  unloader.join();
  EXPECT_EQ(running_after_unload, 0);
  EXPECT_FALSE(SimEngine::IsLoaded(LibraryPath()));
  EXPECT_GE(EventLog::Get().Deliveries().size(), 1u);

  // And the library loads and delivers again.
  EventLog::Get().Clear();
  SimEngine again;
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(e.Resolve(again));
  ASSERT_EQ(e.init_defense_mod(driver_.path(), 4, &EventLog::Callback), 0);
  EXPECT_EQ(again.Drain(), 1);
  EXPECT_THAT(EventLog::Get().LogTexts(),
              ElementsAre("quarn module 4 installed"));
}

TEST_F(ReloadTest, UnloadWithTheThreadIdle) {
  {
    SimEngine sim;
    Entries e;
    ASSERT_TRUE(e.Resolve(sim));
    ASSERT_EQ(e.init_defense_mod(driver_.path(), 2, &EventLog::Callback), 0);
    ASSERT_EQ(sim.Drain(), 1);
  }
  EXPECT_FALSE(SimEngine::IsLoaded(LibraryPath()));
}

TEST_F(ReloadTest, UnloadRightAfterTheThreadStarted) {
  // The first event starts the engine's thread; the library goes at once,
  // perhaps before the thread ran a single instruction of its own.
  for (int round = 0; round < 20; ++round) {
    SimEngine sim;
    Entries e;
    ASSERT_TRUE(e.Resolve(sim));
    ASSERT_EQ(e.init_defense_mod(driver_.path(), 2, &EventLog::Callback), 0);
  }
  EXPECT_FALSE(SimEngine::IsLoaded(LibraryPath()));
}

// The process ends with the library loaded and its thread alive: it must
// end, not hang in the library's destructors.
SimEngine* g_kept = nullptr;

TEST_F(ReloadTest, ProcessExitsWithTheLibraryLoaded) {
  g_kept = new SimEngine;  // reachable to the end, never unloaded
  Entries e;
  ASSERT_TRUE(e.Resolve(*g_kept));
  ASSERT_EQ(e.init_defense_mod(driver_.path(), 2, &EventLog::Callback), 0);
  ASSERT_EQ(g_kept->Drain(), 1);
  g_kept->EmitLog("maybe delivered before the end");
}

}  // namespace
}  // namespace kqtest
