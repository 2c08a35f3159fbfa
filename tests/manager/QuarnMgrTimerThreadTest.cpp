// The agent has one timer thread for all its components: a host operation
// that holds the manager's mutex for seconds (here, a start held in the
// error-code function it reports to, or in its load of the engine library)
// must hold up neither the manager's ticks nor, through them, any other
// timer of the agent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/Boundary.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

// Another component of the agent, with a timer of a millisecond that ticks
// on its own.
class OtherComponent : public kvr::CTimerEvent {
 public:
  OtherComponent() { m_id = startTimer(1); }
  // Its timeEvent uses its members: its timer stops before they go.
  ~OtherComponent() { kvr::testing::KillTimer(this, m_id); }
  OtherComponent(const OtherComponent&) = delete;
  OtherComponent& operator=(const OtherComponent&) = delete;

  // Waits until the timer has ticked `more` times from now; false when it
  // did not within the limit.
  bool TicksAgain(int more) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int target = m_nTicks + more;
    return m_ticked.wait_for(lock, kBrokenBuildLimit,
                             [&] { return m_nTicks >= target; });
  }

 protected:
  void timeEvent(int) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nTicks;
    m_ticked.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ticked;
  int m_nTicks = 0;
  int m_id = 0;
};

// Keeps the host's thread, inside a host operation that holds the manager's
// mutex, until the test lets it go: the first time that thread reports the
// error-code text or reaches the test point named `where` (the binding's
// load has one after the library is loaded, before its entries are
// resolved). The timer thread and others pass at once; what they report is
// kept.
class HostHold {
 public:
  static void BeTheHost(const std::string& where) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_hostThread = std::this_thread::get_id();
    s_where = where;
  }
  static bool ErrorCode(const std::string& text) {
    std::unique_lock<std::mutex> lock(s_mutex);
    if (std::this_thread::get_id() != s_hostThread) {
      s_othersReports.push_back(text);
      return true;
    }
    HoldLocked(lock, text);
    return true;
  }
  static void TestPoint(const char* point) {
    std::unique_lock<std::mutex> lock(s_mutex);
    if (std::this_thread::get_id() == s_hostThread) HoldLocked(lock, point);
  }
  static bool WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(s_mutex);
    return s_changed.wait_for(lock, kBrokenBuildLimit,
                              [] { return s_bHolding; });
  }
  static bool Holding() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_bHolding;
  }
  static std::string HeldAt() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_heldAt;
  }
  static std::vector<std::string> OthersReports() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_othersReports;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_bReleased = true;
    s_changed.notify_all();
  }

 private:
  static void HoldLocked(std::unique_lock<std::mutex>& lock,
                         const std::string& where) {
    if (where != s_where || !s_heldAt.empty()) return;  // held there, once
    s_heldAt = where;
    s_bHolding = true;
    s_changed.notify_all();
    s_changed.wait_for(lock, 3 * kBrokenBuildLimit, [] { return s_bReleased; });
    s_bHolding = false;
  }

  static inline std::mutex s_mutex;
  static inline std::condition_variable s_changed;
  static inline std::thread::id s_hostThread;
  static inline bool s_bHolding = false;
  static inline bool s_bReleased = false;
  static inline std::string s_where;
  static inline std::string s_heldAt;
  static inline std::vector<std::string> s_othersReports;
};

struct HoldCase {
  const char* name;
  bool engineLibrary;  // false: an application directory without it
  int startCode;       // what the engine's start answers
  const char* heldAt;  // where the start holds the host's thread
  std::vector<std::string> timerReports;   // what the ticks report
  std::vector<std::string> timerMessages;  // the types of what they send
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class TimerThreadTest : public ::testing::TestWithParam<HoldCase> {
 protected:
  ~TimerThreadTest() override { SetBoundaryHookForTesting(nullptr); }
  FakeOsVersion version_{NtVersion(6, 1)};
  LogCapture log_;
  NetCapture net_;
};

TEST_P(TimerThreadTest, AHostHoldingTheManagersMutexHoldsUpNoTimer) {
  const HoldCase& c = GetParam();
  std::unique_ptr<ScopedEnv> appDir;
  std::unique_ptr<SimEngine> sim;
  if (c.engineLibrary) {
    sim.reset(new SimEngine);
    ASSERT_TRUE(sim->ok());
    sim->Reset();
    if (c.startCode != 0) sim->Force("start_defense_engine", c.startCode);
  } else {
    appDir.reset(new ScopedEnv("KVR_APP_DIR", (AppDir() + "/nolib").c_str()));
  }
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  mgr->SetErrorCodeReportFunction(&HostHold::ErrorCode);
  SetBoundaryHookForTesting(&HostHold::TestPoint);
  mgr->StartTimers();
  OtherComponent other;

  std::thread host([mgr, &c] {
    HostHold::BeTheHost(c.heldAt);
    mgr->StartQuarn();
  });
  const bool held = HostHold::WaitUntilHolding();
  // The manager's three ticks on the timer thread, one after the other,
  // while the host holds the mutex.
  Signal ticksReturned;
  std::thread ticks([&ticksReturned] {
    kvr::testing::FireTimer(CQuarnMgrTestPeer::StatusTimer());
    kvr::testing::FireTimer(CQuarnMgrTestPeer::RuleTimer());
    kvr::testing::FireTimer(CQuarnMgrTestPeer::FlushTimer());
    ticksReturned.Set();
  });
  const bool managerTicked = ticksReturned.Wait();
  const bool otherTicked = other.TicksAgain(3);
  const bool stillHeld = HostHold::Holding();
  std::vector<std::string> timerMessages;
  for (const NetMessage& m : net_.Messages()) timerMessages.push_back(m.type);
  HostHold::Release();
  ticks.join();
  host.join();

  ASSERT_TRUE(held) << "the start never got there";
  EXPECT_EQ(HostHold::HeldAt(), c.heldAt);
  EXPECT_EQ(HostHold::OthersReports(), c.timerReports);
  EXPECT_EQ(timerMessages, c.timerMessages);
  EXPECT_TRUE(managerTicked) << "a tick waited for the host's operation";
  EXPECT_TRUE(otherTicked) << "another timer of the agent stood still";
  EXPECT_TRUE(stillHeld) << "the host let go of the mutex in between";
}

INSTANTIATE_TEST_SUITE_P(
    Holds, TimerThreadTest,
    ::testing::Values(
        // The rule tick tries the load itself and reports its failure.
        HoldCase{"NoEngineLibrary",
                 false,
                 0,
                 "load quarn error",
                 {"load quarn error"},
                 {}},
        // Loaded but not started: the ticks find it dead and send nothing.
        HoldCase{"EngineRefusesToStart",
                 true,
                 7,
                 "start quarn engine error: 7",
                 {},
                 {}},
        // The rule tick leaves the load to the host that has it under way,
        // and pulls no rules from an engine that is not there yet.
        HoldCase{"HostLoadsTheEngine",
                 true,
                 0,
                 "CQuarnApiWrapper::LoadQuarn",
                 {},
                 {}}),
    [](const ::testing::TestParamInfo<HoldCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace kqtest
