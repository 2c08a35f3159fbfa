// The manager's three timers: the WAF rule pull, the status sample and the
// flush of buffered rule hits.
#include "host/kivorConfig.h"
#include "manager/QuarnMgr.h"
#include "manager/Singletons.h"

namespace {

const unsigned long long kMillisecondsPerMinute = 60000;
const unsigned long long kStatusPeriodMs = 1800000;  // 30 minutes
const unsigned long long kFlushPeriodMs = 1200000;   // 20 minutes

}  // namespace

void CQuarnMgr::StartTimers() {
  if (!Settings()->IsPlatformSupported()) return;
  if (m_nRuleTimerId == 0) {
    // The minute count is not tested: zero or a negative count passes on
    // unchanged (as a huge unsigned period, which never comes due).
    const long long minutes = CSingleton<CKivorConfig>::GetInstance()->WafRuleRefreshInMinute();
    m_nRuleTimerId = startTimer(static_cast<unsigned long long>(minutes) * kMillisecondsPerMinute);
  }
  if (m_nStatusTimerId == 0) m_nStatusTimerId = startTimer(kStatusPeriodMs);
  if (m_nFlushTimerId == 0) m_nFlushTimerId = startTimer(kFlushPeriodMs);
}

void CQuarnMgr::timeEvent(int id) {
  // The timer thread takes the manager's mutex around its use of the engine
  // binding and the status values: the binding has no lock of its own, and
  // host threads load, call and release it under this mutex. The flush takes
  // only the hit buffer's mutex, which is never held with this one.
  if (id == m_nRuleTimerId) {
    kvr::CMutexLockUtil guard(&m_mutex);
    if (Settings()->IsWafEnabled() && IsEngineRunning()) {
      WafRule()->PullWafRule();
      return;
    }
  }
  if (id == m_nStatusTimerId) {
    kvr::CMutexLockUtil guard(&m_mutex);
    if (Engine()->IsLoaded()) {
      UpdateStatus();
      return;
    }
  }
  if (id == m_nFlushTimerId) EngineEvents()->FlushRuleHits();
}
