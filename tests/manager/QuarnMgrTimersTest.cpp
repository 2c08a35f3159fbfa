// The manager's timers, fired by the test instead of waiting for them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvrUtil/kvrTimerTesting.h"
#include "manager/StatusBook.h"
#include "manager/Ticks.h"
#include "rapidjson/document.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(ManagerTest, TimersStartOnceWithTheirPeriods) {
  ScopedEnv refresh("KIVOR_WAF_REFRESH_MIN", "60");
  Mgr()->StartTimers();
  const int rule = CQuarnMgrTestPeer::RuleTimer();
  const int status = CQuarnMgrTestPeer::StatusTimer();
  const int flush = CQuarnMgrTestPeer::FlushTimer();
  EXPECT_EQ(kvr::testing::TimerPeriod(rule), 3600000u);
  EXPECT_EQ(kvr::testing::TimerPeriod(status), 1800000u);
  EXPECT_EQ(kvr::testing::TimerPeriod(flush), 1200000u);

  Mgr()->StartTimers();
  EXPECT_EQ(CQuarnMgrTestPeer::RuleTimer(), rule);
  EXPECT_EQ(CQuarnMgrTestPeer::StatusTimer(), status);
  EXPECT_EQ(CQuarnMgrTestPeer::FlushTimer(), flush);
  EXPECT_FALSE(kvr::testing::TimerExists(flush + 1)) << "no second set";
}

// An agent whose startTimer holds its caller until the timer thread is free
// (its timer list locked while a tick runs): asked for the second timer, it
// runs a tick of the first and waits for it. The tick must not wait for the
// start that waits for it.
struct StartThatWaitsForATick {
  static std::atomic<int> firstTimer;
  static std::atomic<bool> tickEnded;
  static void Hook(kvr::CTimerEvent* /*owner*/, int id) {
    const int first = firstTimer.load();
    if (first == 0) {
      firstTimer = id;
      return;
    }
    if (tickEnded) return;
    auto ended = std::make_shared<Signal>();
    std::thread([first, ended] {
      kvr::testing::FireTimer(first);
      ended->Set();
    }).detach();
    // A tick still stuck gets out once this start goes on.
    tickEnded = ended->Wait();
  }
};
std::atomic<int> StartThatWaitsForATick::firstTimer{0};
std::atomic<bool> StartThatWaitsForATick::tickEnded{false};

TEST_F(ManagerTest, AStartTimerThatWaitsForARunningTickDoesNotDeadlock) {
  kvr::testing::SetStartTimerHookForTesting(&StartThatWaitsForATick::Hook);
  Mgr()->StartTimers();
  kvr::testing::SetStartTimerHookForTesting(nullptr);
  EXPECT_TRUE(StartThatWaitsForATick::tickEnded)
      << "the tick waited for the start of the next timer";
  EXPECT_TRUE(kvr::testing::TimerExists(CQuarnMgrTestPeer::FlushTimer()));
}

// A refresh of zero or fewer minutes is passed on unchanged: the timer
// never comes due.
void ExpectRuleTimerNeverDue(const char* minutes) {
  ScopedEnv refresh("KIVOR_WAF_REFRESH_MIN", minutes);
  CQuarnMgr::GetInstance()->StartTimers();
  EXPECT_EQ(kvr::testing::TimerDueInMs(CQuarnMgrTestPeer::RuleTimer()), -1);
}

TEST_F(ManagerTest, ZeroRefreshNeverComesDue) { ExpectRuleTimerNeverDue("0"); }

TEST_F(ManagerTest, NegativeRefreshNeverComesDue) {
  ExpectRuleTimerNeverDue("-1");
}

TEST_F(ManagerTest, NoTimersOnAnUnsupportedPlatform) {
  FakeOsVersion::Set(NtVersion(5, 1));
  Mgr()->StartTimers();
  EXPECT_EQ(CQuarnMgrTestPeer::RuleTimer(), 0);
  EXPECT_EQ(CQuarnMgrTestPeer::StatusTimer(), 0);
  EXPECT_EQ(CQuarnMgrTestPeer::FlushTimer(), 0);
}

TEST_F(ManagerTest, RuleTimerPullsOnlyWithTheWafOnAndARunningEngine) {
  Mgr()->StartTimers();
  const int rule = CQuarnMgrTestPeer::RuleTimer();

  Config()->SetEnableWaf(false);
  ASSERT_TRUE(kvr::testing::FireTimer(rule));
  EXPECT_THAT(sim_.Calls(), IsEmpty()) << "WAF off: not even a load";
  EXPECT_THAT(net_.Messages(), IsEmpty());

  Config()->SetEnableWaf(true);
  Started();
  ASSERT_TRUE(kvr::testing::FireTimer(rule));
  ASSERT_EQ(net_.Messages().size(), 1u);
  EXPECT_EQ(net_.Messages()[0].type, "T_MSG_PULL_WAF_RULE");

  Mark();
  sim_.Kill();
  ASSERT_TRUE(kvr::testing::FireTimer(rule));
  EXPECT_THAT(net_.Messages(), IsEmpty());
}

// With no engine library loaded yet, the rule tick loads it itself and
// pulls when the engine it finds runs.
TEST_F(ManagerTest, RuleTimerLoadsTheEngineLibraryItself) {
  Mgr()->StartTimers();
  CQuarnApiWrapper* binding = CSingleton<CQuarnApiWrapper>::GetInstance();
  ASSERT_FALSE(binding->IsLoaded());
  sim_.Force("is_engine_dead", 0);
  ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::RuleTimer()));
  EXPECT_TRUE(binding->IsLoaded());
  EXPECT_THAT(sim_.Calls(), ElementsAre("is_engine_dead()"));
  ASSERT_EQ(net_.Messages().size(), 1u);
  EXPECT_EQ(net_.Messages()[0].type, "T_MSG_PULL_WAF_RULE");
}

TEST_F(ManagerTest, StatusTimerSamplesOnlyALoadedEngine) {
  Mgr()->StartTimers();
  ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer()));
  EXPECT_THAT(sim_.Calls(), IsEmpty()) << "no load attempt";
  EXPECT_THAT(net_.Messages(), IsEmpty());
  EXPECT_FALSE(CSingleton<CQuarnApiWrapper>::GetInstance()->IsLoaded());

  Started();
  sim_.Kill();
  ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer()));
  ASSERT_EQ(net_.Messages().size(), 1u);
  EXPECT_EQ(net_.Messages()[0].body, "{\"waf_alive\":0}");
}

// The rule ids of each rule-hit message sent, in order.
std::vector<std::vector<std::string>> HitBatches(const NetCapture& net) {
  std::vector<std::vector<std::string>> batches;
  for (const NetMessage& m : net.Messages()) {
    if (m.type != "T_MSG_WAF_RULE_HIT") continue;
    rapidjson::Document doc;
    doc.Parse(m.body.data(), m.body.size());
    std::vector<std::string> ids;
    if (doc.IsObject() && doc.HasMember("payload") &&
        doc["payload"].IsArray()) {
      for (const rapidjson::Value& hit : doc["payload"].GetArray()) {
        ids.push_back(hit["rule_id"].GetString());
      }
    } else {
      ADD_FAILURE() << m.body;
    }
    batches.push_back(ids);
  }
  return batches;
}

void EmitHit(SimEngine* sim, const char* rule_id) {
  ASSERT_GE(
      sim->EmitRuleHit(0xC0A8010A, 0x0A000005, 51000, 80, 1, rule_id, "GET /"),
      0);
}

// Fewer hits than a batch wait for the flush timer, which sends them once.
TEST_F(ManagerTest, FlushTimerSendsTheBufferedHitsOnce) {
  Started();
  Mgr()->StartTimers();
  EmitHit(&sim_, "h1");
  EmitHit(&sim_, "h2");
  sim_.Drain();
  EXPECT_THAT(HitBatches(net_), IsEmpty()) << "below the batch size of 4";

  ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::FlushTimer()));
  EXPECT_THAT(HitBatches(net_), ElementsAre(ElementsAre("h1", "h2")));
  EXPECT_THAT(ModuleRecords(),
              ElementsAre(Line(4, Where::kReady, "flush waf rule hit")));

  Mark();
  ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::FlushTimer()));
  EXPECT_THAT(net_.Messages(), IsEmpty()) << "an empty buffer";
  EXPECT_THAT(log_.Records(), IsEmpty());
}

// A stop and a start leave the hit buffer as it was.
TEST_F(ManagerTest, HitsStayBufferedAcrossAStopAndAStart) {
  Started();
  Mgr()->StartTimers();
  EmitHit(&sim_, "before");
  sim_.Drain();
  ASSERT_TRUE(Mgr()->StopQuarn());
  ASSERT_EQ(Mgr()->StartQuarn(), 1);
  EmitHit(&sim_, "after");
  sim_.Drain();
  Mark();
  ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::FlushTimer()));
  EXPECT_THAT(HitBatches(net_), ElementsAre(ElementsAre("before", "after")));
}

// Timer ticks on the timer thread while a host thread starts, queries and
// stops the engine: the sanitizer build checks that nothing races.
TEST_F(ManagerTest, TimerTicksAlongsideHostCalls) {
  ScopedEnv quiet("KVR_LOG_LEVEL", "1");
  Mgr()->StartTimers();
  std::thread timers([] {
    for (int i = 0; i < 50; ++i) {
      kvr::testing::FireTimer(CQuarnMgrTestPeer::RuleTimer());
      kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer());
      kvr::testing::FireTimer(CQuarnMgrTestPeer::FlushTimer());
    }
  });
  for (int i = 0; i < 20; ++i) {
    Mgr()->StartQuarn();
    Mgr()->IsWafRunning();
    Mgr()->StopQuarn();
  }
  timers.join();
}

// A sample inside a start (host thread, manager's mutex held) and one of the
// status timer (timer thread) at the same moment: each liveness change is
// reported once, not by both.
TEST_F(ManagerTest, ConcurrentSamplesReportAChangeOnce) {
  ScopedEnv quiet("KVR_LOG_LEVEL", "1");
  Started();
  Mgr()->StartTimers();
  CQuarnApiWrapper* engine = CSingleton<CQuarnApiWrapper>::GetInstance();
  for (int round = 0; round < 20; ++round) {
    const bool alive = round % 2 == 1;
    SCOPED_TRACE(round);
    if (alive) {
      ASSERT_EQ(engine->start_defense_engine(), 0);
    } else {
      sim_.Kill();
    }
    Mark();
    std::thread host([] { CQuarnMgrTestPeer::UpdateStatus(); });
    ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer()));
    host.join();
    const std::vector<NetMessage> sent = net_.Messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, alive ? "{\"waf_alive\":1}" : "{\"waf_alive\":0}");
  }
}

// A stop on a host thread while a status tick is between its sample and its
// message (held there by a hook): the stop's {"waf_alive":0} is the last
// word, never followed by the running engine's sample. The tick's sample
// (alive) equals the start's message, so only a stop that slipped in
// between would make it a change worth sending.
struct StopRace {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool inGap = false;
  static inline bool stopped = false;

  // Holds the tick in the gap until the stop is done, or for a second when
  // the stop cannot get in (as it must not).
  static void Hook(bool) {
    std::unique_lock<std::mutex> lock(mutex);
    inGap = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(1), [] { return stopped; });
  }
};

TEST_F(ManagerTest, AStopRacingAStatusTickSendsTheLastWord) {
  Started();
  Mgr()->StartTimers();
  SetStatusSampleHookForTesting(&StopRace::Hook);
  std::thread tick(
      [] { kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer()); });
  {
    std::unique_lock<std::mutex> lock(StopRace::mutex);
    ASSERT_TRUE(StopRace::changed.wait_for(lock, std::chrono::seconds(30),
                                           [] { return StopRace::inGap; }));
  }
  std::thread stop([this] {
    EXPECT_TRUE(Mgr()->StopQuarn());
    std::lock_guard<std::mutex> lock(StopRace::mutex);
    StopRace::stopped = true;
    StopRace::changed.notify_all();
  });
  stop.join();
  tick.join();
  SetStatusSampleHookForTesting(nullptr);

  EXPECT_FALSE(CQuarnMgrTestPeer::Started());
  std::vector<std::string> bodies;
  for (const NetMessage& m : net_.Messages()) {
    if (m.type == "T_MSG_QUARN_STATUS") bodies.push_back(m.body);
  }
  EXPECT_THAT(bodies, ::testing::ElementsAre("{\"waf_alive\":0}"));
}

// The manager's end shuts its ticks out before its members go (the agent's
// timer base stops the timers only after them): from then on no tick of the
// three timers does anything, though each has work waiting.
TEST_F(ManagerTest, TicksDoNothingOnceTheEndHasShutThem) {
  Started();
  Mgr()->StartTimers();
  EmitHit(&sim_, "waiting");
  sim_.Drain();
  sim_.Kill();  // a change of liveness for the status tick to report
  ASSERT_TRUE(ManagerTickGate().Close(std::chrono::milliseconds(0)));
  Mark();
  for (int id :
       {CQuarnMgrTestPeer::RuleTimer(), CQuarnMgrTestPeer::StatusTimer(),
        CQuarnMgrTestPeer::FlushTimer()}) {
    EXPECT_TRUE(kvr::testing::FireTimer(id));
  }
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_THAT(net_.Messages(), IsEmpty());
  EXPECT_THAT(ModuleRecords(), IsEmpty());
}

// A tick that throws ends at the timer hook: the agent's timer thread goes
// on, the status lock it held is free again, and each kind of failure is
// logged once (level 2), however often the tick throws.
struct ThrowingTick {
  const char* name;
  void (*hook)(bool);
  const char* logged;
};
void PrintTo(const ThrowingTick& c, std::ostream* os) { *os << c.name; }

class TickBoundaryTest : public ManagerTest,
                         public ::testing::WithParamInterface<ThrowingTick> {};

TEST_P(TickBoundaryTest, AThrowingTickIsDroppedAndLoggedOnce) {
  const ThrowingTick& c = GetParam();
  Started();
  Mgr()->StartTimers();
  SetStatusSampleHookForTesting(c.hook);
  kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer());
  kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer());
  SetStatusSampleHookForTesting(nullptr);

  EXPECT_THAT(log_.Levels(std::string("timer tick dropped: ") + c.logged),
              ::testing::ElementsAre(2));
  EXPECT_THAT(net_.Messages(), IsEmpty());
  // The lock the tick held is free: a stop on this thread sends its word.
  EXPECT_TRUE(Mgr()->StopQuarn());
  ASSERT_EQ(net_.Messages().size(), 1u);
  EXPECT_EQ(net_.Messages()[0].body, "{\"waf_alive\":0}");
}

void ThrowNoMemory(bool) { throw std::bad_alloc(); }
void ThrowLengthError(bool) { throw std::length_error("too long"); }
void ThrowSomethingElse(bool) { throw 7; }

INSTANTIATE_TEST_SUITE_P(
    Kinds, TickBoundaryTest,
    ::testing::Values(
        ThrowingTick{"NoMemory", &ThrowNoMemory, "out of memory"},
        ThrowingTick{"StdException", &ThrowLengthError, "an error"},
        ThrowingTick{"Unknown", &ThrowSomethingElse, "an unknown exception"}),
    [](const ::testing::TestParamInfo<ThrowingTick>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace kqtest
