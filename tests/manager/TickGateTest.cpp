// The gate of the manager's ticks: a closed gate turns ticks away, and its
// close waits (bounded) for the ticks inside, but never for its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "manager/TickGate.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

using std::chrono::milliseconds;

// A tick on a thread of its own that stays inside the gate until released.
class HeldTick {
 public:
  explicit HeldTick(TickGate* gate)
      : m_thread([this, gate] {
          TickGate::Pass pass(gate);
          m_bEntered = pass.Entered();
          m_inside.Set();
          m_release.Wait();
          m_bLeaving = true;
        }) {
    m_inside.Wait();
  }
  ~HeldTick() {
    m_release.Set();
    m_thread.join();
  }
  bool Entered() const { return m_bEntered; }
  // Set just before the pass ends: a close that waited for it sees it set.
  bool Leaving() const { return m_bLeaving; }
  void Release() { m_release.Set(); }

 private:
  Signal m_inside;
  Signal m_release;
  std::atomic<bool> m_bEntered{false};
  std::atomic<bool> m_bLeaving{false};
  std::thread m_thread;
};

TEST(TickGateTest, AnOpenGateLetsTicksInAndAClosedOneTurnsThemAway) {
  TickGate gate;
  {
    TickGate::Pass pass(&gate);
    EXPECT_TRUE(pass.Entered());
  }
  EXPECT_TRUE(gate.Close(milliseconds(0))) << "nobody inside";
  TickGate::Pass late(&gate);
  EXPECT_FALSE(late.Entered());
  HeldTick other(&gate);
  EXPECT_FALSE(other.Entered()) << "on another thread too";
}

TEST(TickGateTest, CloseWaitsForATickInsideOnAnotherThread) {
  TickGate gate;
  HeldTick tick(&gate);
  ASSERT_TRUE(tick.Entered());
  Signal closed;
  std::atomic<bool> tickLeftFirst{false};
  std::atomic<bool> closedInTime{false};
  // The close's limit is far beyond the test's wait: a close that the
  // leaving tick does not wake is still asleep when the wait gives up.
  std::thread closer([&] {
    closedInTime = gate.Close(3 * kBrokenBuildLimit);
    tickLeftFirst = tick.Leaving();
    closed.Set();
  });
  // Once a tick is turned away the close has begun; it is still waiting.
  const auto limit = std::chrono::steady_clock::now() + kBrokenBuildLimit;
  bool begun = false;
  while (!begun && std::chrono::steady_clock::now() < limit) {
    begun = !TickGate::Pass(&gate).Entered();
    std::this_thread::yield();
  }
  EXPECT_TRUE(begun);
  EXPECT_FALSE(closed.IsSet());
  tick.Release();
  EXPECT_TRUE(closed.Wait());
  closer.join();
  EXPECT_TRUE(closedInTime);
  EXPECT_TRUE(tickLeftFirst) << "the close returned while the tick ran";
}

TEST(TickGateTest, CloseGivesUpAtItsLimitOnAStuckTick) {
  TickGate gate;
  HeldTick stuck(&gate);
  EXPECT_FALSE(gate.Close(milliseconds(20)));
  EXPECT_FALSE(stuck.Leaving());
  EXPECT_FALSE(TickGate::Pass(&gate).Entered());
}

// The manager may end on the timer thread itself (a tick that ends the
// process): its own passes, however deep, are not waited for; a pass of
// another gate on the same thread is no pass of this one.
TEST(TickGateTest, ACloseFromInsideATickDoesNotWaitForItself) {
  TickGate gate;
  TickGate other;
  TickGate::Pass outer(&gate);
  TickGate::Pass inner(&gate);  // a tick that fired another timer directly
  TickGate::Pass elsewhere(&other);
  ASSERT_TRUE(outer.Entered() && inner.Entered() && elsewhere.Entered());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gate.Close(kBrokenBuildLimit));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBrokenBuildLimit);

  // Closing the other gate from here still waits for its passes on other
  // threads.
  HeldTick tick(&other);
  ASSERT_TRUE(tick.Entered());
  EXPECT_FALSE(other.Close(milliseconds(20)));
}

TEST(TickGateTest, ShutTurnsTicksAwayWithoutWaiting) {
  TickGate gate;
  HeldTick inside(&gate);
  gate.Shut();
  EXPECT_FALSE(TickGate::Pass(&gate).Entered());
  EXPECT_FALSE(inside.Leaving());
}

// Ticks pass on several threads while the gate closes: once the close has
// returned, none is inside and none gets in any more.
TEST(TickGateTest, NoTickIsInsideOnceACloseReturns) {
  TickGate gate;
  std::atomic<int> inside{0};
  std::atomic<bool> afterClose{false};
  std::atomic<int> inAfterClose{0};
  std::atomic<bool> stop{false};
  const int kTickThreads = 4;
  std::vector<std::thread> ticks;
  ticks.reserve(kTickThreads);
  for (int t = 0; t < kTickThreads; ++t) {
    ticks.emplace_back([&] {
      while (!stop) {
        TickGate::Pass pass(&gate);
        if (!pass.Entered()) continue;
        if (afterClose) ++inAfterClose;
        ++inside;
        std::this_thread::yield();
        --inside;
      }
    });
  }
  std::this_thread::yield();
  ASSERT_TRUE(gate.Close(kBrokenBuildLimit));
  afterClose = true;
  EXPECT_EQ(inside.load(), 0);
  stop = true;
  for (std::thread& t : ticks) t.join();
  EXPECT_EQ(inAfterClose.load(), 0);
}

}  // namespace
}  // namespace kqtest
