// A manager over the simulated engine, for the manager's tests. Each test
// case runs in a process of its own, so the manager and its singletons are
// fresh for each.
#ifndef KIVORQUARN_TESTS_MANAGER_MANAGERTESTUTIL_H_
#define KIVORQUARN_TESTS_MANAGER_MANAGERTESTUTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kivorQuarn/QuarnMgr.h"
#include "manager/StatusClock.h"
#include "settings/QuarnConfig.h"
#include "tests/engine/InstallerTestUtil.h"
#include "tests/settings/FakeOsVersion.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

// Reaches the manager's private operations (a friend of the class).
class CQuarnMgrTestPeer {
 public:
  // Each under the manager's mutex, as its callers hold it.
  static bool SetWafEnable(bool enable) {
    kvr::CMutexLockUtil guard(&Mgr()->m_mutex);
    return Mgr()->SetWafEnable(enable);
  }
  static bool ModuleEnable(int module, bool enable) {
    kvr::CMutexLockUtil guard(&Mgr()->m_mutex);
    return Mgr()->ModuleEnable(module, enable);
  }
  static void UpdateStatus() {
    kvr::CMutexLockUtil guard(&Mgr()->m_mutex);
    Mgr()->UpdateStatus();
  }
  static bool IsEngineRunning() {
    kvr::CMutexLockUtil guard(&Mgr()->m_mutex);
    return Mgr()->IsEngineRunning();
  }
  // Runs `check` under the manager's mutex: between two host operations.
  template <typename Check>
  static auto WhileLocked(Check check) -> decltype(check()) {
    kvr::CMutexLockUtil guard(&Mgr()->m_mutex);
    return check();
  }
  static bool Started() {
    kvr::CMutexLockUtil guard(&Mgr()->m_mutex);
    return Mgr()->m_bStarted;
  }
  static int RuleTimer() { return Mgr()->m_nRuleTimerId; }
  static int StatusTimer() { return Mgr()->m_nStatusTimerId; }
  static int FlushTimer() { return Mgr()->m_nFlushTimerId; }

 private:
  static CQuarnMgr* Mgr() { return CQuarnMgr::GetInstance(); }
};

namespace kqtest {

// A clock the test sets.
class TestClock {
 public:
  TestClock() { SetStatusClockForTesting(&Now); }
  ~TestClock() { SetStatusClockForTesting(nullptr); }
  static void Set(int64_t seconds) { now_ = seconds; }
  static void Advance(int64_t seconds) { now_ += seconds; }

 private:
  static int64_t Now() { return now_; }
  static inline std::atomic<int64_t> now_{1500000000};
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() : version_(NtVersion(6, 1)) {}
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    sim_.Reset();
  }
  CQuarnMgr* Mgr() { return CQuarnMgr::GetInstance(); }
  CQuarnConfig* Config() {
    Mgr();  // the manager makes the settings
    return CSingleton<CQuarnConfig>::GetInstance();
  }

  // Starts the engine and forgets what the start did.
  void Started() {
    ASSERT_EQ(Mgr()->StartQuarn(), 1);
    sim_.Drain();
    Forget();
  }

  // From here on, NewCalls(), the log, the messages and the error codes
  // show only what comes next.
  void Forget() {
    mark_ = sim_.Calls().size();
    log_.Clear();
    RemoveFile(net_.path());
    ErrorCodes::Clear();
  }
  std::vector<std::string> NewCalls() const {
    std::vector<std::string> calls = sim_.Calls();
    return std::vector<std::string>(calls.begin() + static_cast<long>(mark_),
                                    calls.end());
  }

  // The log without the engine's own lines, which its event thread writes
  // whenever it gets to them.
  std::vector<LogRecord> ModuleRecords() const {
    std::vector<LogRecord> records;
    for (const LogRecord& r : log_.Records()) {
      if (r.text.rfind("[Quarn]", 0) != 0) records.push_back(r);
    }
    return records;
  }

  std::vector<std::string> Types() const {
    std::vector<std::string> types;
    for (const NetMessage& m : net_.Messages()) types.push_back(m.type);
    return types;
  }

  FakeOsVersion version_;
  TestClock clock_;
  LogCapture log_;
  NetCapture net_;
  ErrorCodes errors_{&SetErrorCodeCallback, &net_};
  SimEngine sim_;
  size_t mark_ = 0;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_MANAGER_MANAGERTESTUTIL_H_
