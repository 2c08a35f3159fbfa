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

// Bounds the waits of a broken build only: a passing run never waits so
// long.
const std::chrono::seconds kBrokenBuildLimit(10);

// A flag that one thread sets and others wait for, asleep.
class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
    m_changed.notify_all();
  }
  // True once set; false when `limit` passed first.
  bool Wait(std::chrono::milliseconds limit = kBrokenBuildLimit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_bSet; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSet;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bSet = false;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_MANAGER_MANAGERTESTUTIL_H_
