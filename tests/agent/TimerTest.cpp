// The timers of CTimerEvent, driven through kvrUtil's testing header: ids,
// dispatch to the right owner on the timer thread, scheduling without
// overflow, and the lifetime rules (copies, destruction, process exit).
// Where the two flavours of the stand-ins differ (agent/README.md), each
// build tests its own: KVR_AGENT_EDGE is the edge flavour's.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/agent/AgentTestUtil.h"
#include "tests/agent/TimerExitFixture.h"

namespace kqtest {
namespace {

using kvr::testing::FireTimer;
using kvr::testing::TimerDueInMs;
using kvr::testing::TimerExists;
using kvr::testing::TimerPeriod;

struct Call {
  const void* owner;
  int id;
  std::thread::id thread;
};

// What the timer thread did, shared by an owner and its copies.
class CallLog {
 public:
  void Add(const Call& call) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(call);
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
  }
  size_t Count() { return Calls().size(); }

 private:
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// Its timeEvent uses its members, so it stops the timers that tick on their
// own in its destructor: the base's destructor runs after the object has
// stopped being a Recorder, and a tick in that gap would race with it. The
// timers that only tests fire are left to the base.
class Recorder final : public kvr::CTimerEvent {
 public:
  explicit Recorder(CallLog* log) : m_log(log) {}
  ~Recorder() {
    for (int id : m_ticking) kvr::testing::KillTimer(this, id);
  }
  Recorder(const Recorder& other)
      : kvr::CTimerEvent(other), m_log(other.m_log) {}
  Recorder& operator=(const Recorder& other) {
    if (this == &other) return *this;
    kvr::CTimerEvent::operator=(other);
    m_log = other.m_log;
    return *this;
  }
  int Start(unsigned long long ms) { return startTimer(ms); }
  int StartTicking(unsigned long long ms) {
    const int id = startTimer(ms);
    m_ticking.push_back(id);
    return id;
  }

 protected:
  void timeEvent(int id) override {
    m_log->Add(Call{this, id, std::this_thread::get_id()});
  }

 private:
  CallLog* m_log;
  std::vector<int> m_ticking;  // not copied: a copy owns no timers
};

TEST(TimerTest, IdsAreNonzeroAndUniqueAcrossOwners) {
  CallLog log;
  Recorder a(&log);
  Recorder b(&log);
  std::set<int> ids;
  std::vector<int> started[2];
  for (int i = 0; i < 5; ++i) {
    for (int owner = 0; owner < 2; ++owner) {
      const int id = (owner == 0 ? a : b).Start(60000);
      EXPECT_NE(id, 0);
      EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
      started[owner].push_back(id);
    }
  }
  // Each owner's own, in the order started; a stopped one is gone.
  EXPECT_EQ(kvr::testing::TimerIds(&a), started[0]);
  EXPECT_EQ(kvr::testing::TimerIds(&b), started[1]);
  ASSERT_TRUE(kvr::testing::KillTimer(&b, started[1][2]));
  started[1].erase(started[1].begin() + 2);
  EXPECT_EQ(kvr::testing::TimerIds(&b), started[1]);
  const Recorder none(&log);
  EXPECT_TRUE(kvr::testing::TimerIds(&none).empty());
}

TEST(TimerTest, FireRunsTimeEventOnTheTimerThreadWithItsId) {
  CallLog log;
  Recorder r(&log);
  const int first = r.Start(3600000);
  const int second = r.Start(3600000);
  ASSERT_TRUE(FireTimer(second));
  ASSERT_TRUE(FireTimer(first));
  const std::vector<Call> calls = log.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, second);
  EXPECT_EQ(calls[1].id, first);
  for (const Call& call : calls) {
    EXPECT_EQ(call.owner, &r);
    EXPECT_NE(call.thread, std::this_thread::get_id());
  }
#if defined(KVR_AGENT_EDGE)
  EXPECT_NE(calls[0].thread, calls[1].thread) << "two timers on one thread";
#else
  EXPECT_EQ(calls[0].thread, calls[1].thread) << "not one timer thread";
#endif
}

TEST(TimerTest, UnknownIdsAreRefused) {
  for (int id : {0, -1, INT_MAX}) {
    EXPECT_FALSE(TimerExists(id));
    EXPECT_FALSE(FireTimer(id));
    EXPECT_EQ(TimerPeriod(id), 0u);
    EXPECT_EQ(TimerDueInMs(id), -1);
  }
}

TEST(TimerTest, PeriodsAreScheduledWithoutOverflow) {
  struct Case {
    unsigned long long period;
    bool fires;
  };
  const int minusOneMinute = -1;
  const int minusOneDay = -1440;
  const Case cases[] = {
      {0, false},
      {~0ull, false},
      // What a negative minute count makes of minutes * 60000.
      {static_cast<unsigned long long>(minusOneMinute * 60000), false},
      {static_cast<unsigned long long>(static_cast<long long>(minusOneDay) *
                                       60000),
       false},
      {1000, true},
      {60ull * 60000, true},
      {1ull << 40, true},  // some 35 years: far, yet within reach
  };
  CallLog log;
  Recorder r(&log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    const int id = r.Start(c.period);
    ASSERT_TRUE(TimerExists(id));
    EXPECT_EQ(TimerPeriod(id), c.period);
    const long long due = TimerDueInMs(id);
    if (c.fires) {
      EXPECT_GT(due, static_cast<long long>(c.period) - 10000);
      EXPECT_LE(due, static_cast<long long>(c.period));
    } else {
      EXPECT_EQ(due, -1);
    }
  }
  EXPECT_EQ(log.Count(), 0u) << "a timer fired before its period";
  // A timer that never ticks still runs when fired.
  const int idle = r.Start(0);
  EXPECT_TRUE(FireTimer(idle));
  EXPECT_EQ(log.Count(), 1u);
}

TEST(TimerTest, EachOwnerGetsOnlyItsOwnTimers) {
  CallLog log;
  Recorder a(&log);
  Recorder b(&log);
  const int idA = a.Start(3600000);
  const int idB = b.Start(3600000);
  ASSERT_TRUE(FireTimer(idB));
  ASSERT_TRUE(FireTimer(idA));
  ASSERT_TRUE(FireTimer(idB));
  const std::vector<Call> calls = log.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].owner, &b);
  EXPECT_EQ(calls[0].id, idB);
  EXPECT_EQ(calls[1].owner, &a);
  EXPECT_EQ(calls[1].id, idA);
  EXPECT_EQ(calls[2].owner, &b);
}

TEST(TimerTest, AShortPeriodTicksOnItsOwn) {
  CallLog log;
  Recorder r(&log);
  const int id = r.StartTicking(1);
  EXPECT_TRUE(WaitUntil([&] { return log.Count() >= 3; }));
  for (const Call& call : log.Calls()) EXPECT_EQ(call.id, id);
}

TEST(TimerTest, ACopyOwnsNoTimersAndAssignmentKeepsTheTargets) {
  CallLog log;
  Recorder original(&log);
  const int id = original.Start(3600000);
  Recorder target(&log);
  const int targetId = target.Start(3600000);
  {
    // Unused but for its destruction, which is what the test is about.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    Recorder copy(original);
    target = original;
    ASSERT_TRUE(FireTimer(id));
    ASSERT_TRUE(FireTimer(targetId));
  }  // the copy's destruction must not take the original's timer along
  ASSERT_TRUE(TimerExists(id));
  ASSERT_TRUE(FireTimer(id));
  const std::vector<Call> calls = log.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].owner, &original);
  EXPECT_EQ(calls[1].owner, &target);
  EXPECT_EQ(calls[1].id, targetId);
  EXPECT_EQ(calls[2].owner, &original);
}

TEST(TimerTest, DestructionRemovesTheOwnersTimers) {
  CallLog log;
  Recorder keeper(&log);
  const int kept = keeper.Start(3600000);
  Recorder* gone = new Recorder(&log);
  // The ticking timer is the owner's to stop, the idle ones the base's.
  const int ids[] = {gone->Start(3600000), gone->Start(0),
                     gone->StartTicking(1)};
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= 1; }));
  delete gone;
  for (int id : ids) {
    EXPECT_FALSE(TimerExists(id));
    EXPECT_FALSE(FireTimer(id));
  }
  EXPECT_TRUE(TimerExists(kept));
}

// A callback that holds on until the test lets it go. The flags live outside
// the object, which the test destroys while the callback runs.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
};

class Blocker : public kvr::CTimerEvent {
 public:
  explicit Blocker(Gate* gate) : m_gate(gate) {}
  int Start() { return startTimer(3600000); }

 protected:
  void timeEvent(int) override {
    Gate* gate = m_gate;
    gate->entered = true;
    WaitUntil([gate] { return gate->release.load(); },
              std::chrono::seconds(60));
    gate->finished = true;
  }

 private:
  Gate* m_gate;
};

// The timer base's destructor is not virtual: an owner is deleted as what it
// is.
class LoneBlocker final : public Blocker {
 public:
  using Blocker::Blocker;
};

#if !defined(KVR_AGENT_EDGE)
TEST(TimerTest, DestructionWaitsForTheRunningCallback) {
  Gate gate;
  LoneBlocker* blocker = new LoneBlocker(&gate);
  const int id = blocker->Start();
  std::thread firing([id] { FireTimer(id); });
  ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));

  std::atomic<bool> deleted{false};
  std::atomic<bool> finishedWhenDeleted{false};
  std::thread deleting([&] {
    delete blocker;
    finishedWhenDeleted = gate.finished.load();
    deleted = true;
  });
  // Once the timers are gone the destructor is waiting for the call.
  EXPECT_TRUE(WaitUntil([&] { return !TimerExists(id); }));
  GiveOtherThreadsAChance();
  EXPECT_FALSE(deleted) << "the destructor returned while timeEvent ran";
  gate.release = true;
  deleting.join();
  firing.join();
  EXPECT_TRUE(finishedWhenDeleted);
}

// One timer thread: a startTimer on another thread does not wait for the
// tick that runs.
TEST(TimerTest, StartTimerDoesNotWaitForARunningTick) {
  Gate gate;
  LoneBlocker running(&gate);
  const int id = running.Start();
  std::thread firing([id] { FireTimer(id); });
  ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));
  CallLog log;
  Recorder starter(&log);
  EXPECT_NE(starter.Start(3600000), 0);
  EXPECT_FALSE(gate.finished) << "startTimer returned only after the tick";
  gate.release = true;
  firing.join();
}
#else
// The edge flavour's destructor stops the owner's timers and returns while
// the owner's tick goes on. The blocker's callback uses nothing of the
// object once it runs, so it outlives the object safely.
TEST(TimerTest, DestructionDoesNotWaitForTheRunningCallback) {
  Gate gate;
  LoneBlocker* blocker = new LoneBlocker(&gate);
  const int id = blocker->Start();
  std::thread firing([id] { FireTimer(id); });
  ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));
  delete blocker;
  EXPECT_FALSE(TimerExists(id));
  EXPECT_FALSE(gate.finished) << "the destructor waited for timeEvent";
  gate.release = true;
  firing.join();
  EXPECT_TRUE(gate.finished);
}

// The edge flavour keeps its timer list locked while a tick runs: a
// startTimer on another thread returns only once the tick has.
TEST(TimerTest, StartTimerWaitsForARunningTick) {
  Gate gate;
  LoneBlocker running(&gate);
  const int id = running.Start();
  std::thread firing([id] { FireTimer(id); });
  ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));
  CallLog log;
  Recorder starter(&log);
  std::atomic<bool> started{false};
  std::atomic<bool> finishedWhenStarted{false};
  std::thread starting([&] {
    EXPECT_NE(starter.Start(3600000), 0);
    finishedWhenStarted = gate.finished.load();
    started = true;
  });
  GiveOtherThreadsAChance();
  EXPECT_FALSE(started) << "startTimer returned while a tick ran";
  gate.release = true;
  starting.join();
  firing.join();
  EXPECT_TRUE(finishedWhenStarted);
}

// Each timer on a thread of its own: the ticks of two timers run at once.
TEST(TimerTest, TicksOfTwoTimersRunAtOnce) {
  Gate first;
  Gate second;
  LoneBlocker a(&first);
  LoneBlocker b(&second);
  const int idA = a.Start();
  const int idB = b.Start();
  std::thread firingA([idA] { FireTimer(idA); });
  ASSERT_TRUE(WaitUntil([&] { return first.entered.load(); }));
  std::thread firingB([idB] { FireTimer(idB); });
  EXPECT_TRUE(WaitUntil([&] { return second.entered.load(); }))
      << "the second tick waited for the first";
  EXPECT_FALSE(first.finished);
  first.release = true;
  second.release = true;
  firingA.join();
  firingB.join();
}
#endif

// Destroys itself from its own callback, on the timer thread.
class SelfDestroyer final : public kvr::CTimerEvent {
 public:
  int Start() { return startTimer(3600000); }

 protected:
  void timeEvent(int) override { delete this; }
};

TEST(TimerTest, AnOwnerMayDestroyItselfInItsCallback) {
  SelfDestroyer* owner = new SelfDestroyer;
  const int id = owner->Start();
  EXPECT_TRUE(FireTimer(id));  // returns: the destructor did not wait on itself
  EXPECT_FALSE(TimerExists(id));
}

// Starts a second timer from its callback: the service lock is not held.
class Chainer : public kvr::CTimerEvent {
 public:
  int Start() { return startTimer(3600000); }
  std::atomic<int> chained{0};

 protected:
  void timeEvent(int) override { chained = startTimer(3600000); }
};

TEST(TimerTest, ACallbackMayStartATimer) {
  Chainer owner;
  ASSERT_TRUE(FireTimer(owner.Start()));
  EXPECT_NE(owner.chained.load(), 0);
  EXPECT_TRUE(TimerExists(owner.chained));
}

// Stops its timers through the stand-in's KillTimer, also from its own
// callback.
class Killer : public Blocker {
 public:
  explicit Killer(Gate* gate) : Blocker(gate) {}
  int StartIdle() { return startTimer(3600000); }
  bool Kill(int id) { return kvr::testing::KillTimer(this, id); }
};

TEST(TimerTest, KillTimerStopsOnlyThatTimerOfItsOwner) {
  CallLog log;
  Recorder other(&log);
  const int othersId = other.Start(3600000);
  Gate gate;
  gate.release = true;
  Killer owner(&gate);
  const int first = owner.StartIdle();
  const int second = owner.StartIdle();

  EXPECT_FALSE(owner.Kill(othersId)) << "another owner's timer";
  EXPECT_TRUE(TimerExists(othersId));
  EXPECT_TRUE(owner.Kill(first));
  EXPECT_FALSE(TimerExists(first));
  EXPECT_FALSE(FireTimer(first));
  EXPECT_FALSE(owner.Kill(first)) << "a second kill";
  for (int id : {0, -1}) EXPECT_FALSE(owner.Kill(id));
  EXPECT_TRUE(FireTimer(second));
  EXPECT_TRUE(FireTimer(othersId));
}

TEST(TimerTest, KillTimerWaitsForItsRunningCallback) {
  Gate gate;
  Killer owner(&gate);
  const int id = owner.StartIdle();
  std::thread firing([id] { FireTimer(id); });
  ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));

  std::atomic<bool> killed{false};
  std::atomic<bool> finishedWhenKilled{false};
  std::thread killing([&] {
    EXPECT_TRUE(owner.Kill(id));
    finishedWhenKilled = gate.finished.load();
    killed = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return !TimerExists(id); }));
  GiveOtherThreadsAChance();
  EXPECT_FALSE(killed) << "KillTimer returned while timeEvent ran";
  gate.release = true;
  killing.join();
  firing.join();
  EXPECT_TRUE(finishedWhenKilled);
}

// Kills its own timer from the callback: no wait for itself.
class SelfKiller : public kvr::CTimerEvent {
 public:
  int Start() { return m_id = startTimer(3600000); }
  std::atomic<bool> killed{false};

 protected:
  void timeEvent(int) override { killed = kvr::testing::KillTimer(this, m_id); }

 private:
  int m_id = 0;
};

TEST(TimerTest, ACallbackMayKillItsOwnTimer) {
  SelfKiller owner;
  const int id = owner.Start();
  EXPECT_TRUE(FireTimer(id));
  EXPECT_TRUE(owner.killed);
  EXPECT_FALSE(TimerExists(id));
}

// At process exit Windows ends the timer thread in the middle of the callback
// before the fixture library's static owner is destroyed; the destructor
// must not wait for a call that can no longer finish. POSIX threads run on
// through exit, so there the callback is let go instead.
void ReleaseFixtureCallback() { KvrTimerExitFixtureRelease(); }

TEST(TimerExitTest, ProcessExitsWhileAStaticOwnersCallbackRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int id = KvrTimerExitFixtureStart();
        std::thread([id] { FireTimer(id); }).detach();
        if (!WaitUntil([] { return KvrTimerExitFixtureEntered() != 0; })) {
          std::_Exit(3);
        }
#if !defined(_WIN32)
        std::atexit(ReleaseFixtureCallback);
#else
        (void)ReleaseFixtureCallback;
#endif
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit while it runs
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kqtest
