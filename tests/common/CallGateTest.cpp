// The gate of the calls from other threads (timer ticks, engine events): a
// closed gate turns calls away, and its close waits (bounded, asleep) for the
// calls inside, but never for its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/CallGate.h"
#include "tests/support/Signal.h"

namespace kqtest {
namespace {

using std::chrono::milliseconds;

// A tick on a thread of its own that stays inside the gate until released.
class HeldCall {
 public:
  explicit HeldCall(CallGate* gate)
      : m_thread([this, gate] {
          CallGate::Pass pass(gate);
          m_bEntered = pass.Entered();
          m_inside.Set();
          m_release.Wait();
          m_bLeaving = true;
        }) {
    m_inside.Wait();
  }
  ~HeldCall() {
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

TEST(CallGateTest, AnOpenGateLetsTicksInAndAClosedOneTurnsThemAway) {
  CallGate gate;
  {
    CallGate::Pass pass(&gate);
    EXPECT_TRUE(pass.Entered());
  }
  EXPECT_TRUE(gate.Close(milliseconds(0))) << "nobody inside";
  CallGate::Pass late(&gate);
  EXPECT_FALSE(late.Entered());
  HeldCall other(&gate);
  EXPECT_FALSE(other.Entered()) << "on another thread too";
}

TEST(CallGateTest, CloseWaitsForATickInsideOnAnotherThread) {
  CallGate gate;
  HeldCall tick(&gate);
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
    begun = !CallGate::Pass(&gate).Entered();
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

TEST(CallGateTest, CloseGivesUpAtItsLimitOnAStuckTickAndSaysWhoIsInside) {
  CallGate gate;
  HeldCall stuck(&gate);
  HeldCall another(&gate);
  EXPECT_EQ(gate.Inside(), 2);
  EXPECT_FALSE(gate.Close(milliseconds(20)));
  EXPECT_FALSE(stuck.Leaving());
  EXPECT_FALSE(CallGate::Pass(&gate).Entered());
  EXPECT_EQ(gate.Inside(), 2) << "a call turned away counts itself out";
  stuck.Release();
  another.Release();
}

// A call that leaves after a close gave up still counts itself out: a second
// close finds nobody and does not wait.
TEST(CallGateTest, ACallThatLeavesAfterACloseGaveUpIsCountedOut) {
  CallGate gate;
  {
    HeldCall late(&gate);
    ASSERT_TRUE(late.Entered());
    EXPECT_FALSE(gate.Close(milliseconds(0)));
  }
  EXPECT_EQ(gate.Inside(), 0);
  EXPECT_TRUE(gate.Close(milliseconds(0)));
}

// The manager may end on the timer thread itself (a tick that ends the
// process): its own passes, however deep, are not waited for; a pass of
// another gate on the same thread is no pass of this one.
TEST(CallGateTest, ACloseFromInsideATickDoesNotWaitForItself) {
  CallGate gate;
  CallGate other;
  CallGate::Pass outer(&gate);
  CallGate::Pass inner(&gate);  // a tick that fired another timer directly
  CallGate::Pass elsewhere(&other);
  ASSERT_TRUE(outer.Entered() && inner.Entered() && elsewhere.Entered());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gate.Close(kBrokenBuildLimit));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBrokenBuildLimit);

  // Closing the other gate from here still waits for its passes on other
  // threads.
  HeldCall tick(&other);
  ASSERT_TRUE(tick.Entered());
  EXPECT_FALSE(other.Close(milliseconds(20)));
}

TEST(CallGateTest, ShutTurnsTicksAwayWithoutWaiting) {
  CallGate gate;
  HeldCall inside(&gate);
  gate.Shut();
  EXPECT_FALSE(CallGate::Pass(&gate).Entered());
  EXPECT_FALSE(inside.Leaving());
}

// Ticks pass on several threads while the gate closes: once the close has
// returned, none is inside and none gets in any more.
TEST(CallGateTest, NoTickIsInsideOnceACloseReturns) {
  CallGate gate;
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
        CallGate::Pass pass(&gate);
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
