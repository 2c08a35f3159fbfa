/*
 * Forwards C-callable exports to the one manager that CQuarnMgr::GetInstance returns, so that a
 * host can look them up by name once the library is loaded.
 */
#include "tests/host/UnloadFixture.h"

#include "kivorQuarn/Export.h"
#include "kivorQuarn/QuarnMgr.h"

// The manager lets its test peer read the timer ids.
class CQuarnMgrTestPeer {
 public:
  static int Timer(int index) {
    CQuarnMgr* mgr = CQuarnMgr::GetInstance();
    switch (index) {
      case 0:
        return mgr->m_nRuleTimerId;
      case 1:
        return mgr->m_nStatusTimerId;
      // Every index but 0 and 1 lands here, so one out of range reads as the flush timer's.
      default:
        return mgr->m_nFlushTimerId;
    }
  }
};

extern "C" KQ_DLL_EXPORT int KqUnloadFixtureStart(void) {
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  // The timers start whatever this answers.
  const int result = mgr->StartQuarn();
  mgr->StartTimers();
  return result;
}

extern "C" KQ_DLL_EXPORT int KqUnloadFixtureStartEngine(void) {
  return CQuarnMgr::GetInstance()->StartQuarn();
}

extern "C" KQ_DLL_EXPORT int KqUnloadFixtureTimer(int index) {
  return CQuarnMgrTestPeer::Timer(index);
}

extern "C" KQ_DLL_EXPORT void KqUnloadFixtureStartTimers(void) {
  CQuarnMgr::GetInstance()->StartTimers();
}

extern "C" KQ_DLL_EXPORT void KqUnloadFixtureSetErrorCode(
    bool (*fn)(const std::string&)) {
  CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(fn);
}
