// What the manager's tests share: a way to the manager's private
// operations, and the module fixture under the manager's name.
#ifndef KIVORQUARN_TESTS_MANAGER_MANAGERTESTUTIL_H_
#define KIVORQUARN_TESTS_MANAGER_MANAGERTESTUTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kivorQuarn/QuarnMgr.h"
#include "settings/QuarnConfig.h"
#include "tests/engine/InstallerTestUtil.h"
#include "tests/settings/FakeOsVersion.h"
#include "tests/support/ModuleTest.h"
#include "tests/support/Signal.h"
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
  static bool SetQuarnEnable(bool enable) {
    kvr::CMutexLockUtil guard(&Mgr()->m_mutex);
    return Mgr()->SetQuarnEnable(enable);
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

// The manager's tests run in the module fixture.
using ManagerTest = ModuleTest;

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_MANAGER_MANAGERTESTUTIL_H_
