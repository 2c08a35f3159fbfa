// The manager's three timers: the WAF rule pull, the status sample and the
// flush of buffered rule hits.
#include <chrono>

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ProcessMutex.h"
#include "host/kivorConfig.h"
#include "kivorQuarn/QuarnMgr.h"
#include "manager/Singletons.h"
#include "manager/TimerIds.h"

namespace {

const auto kStatusPeriod = std::chrono::minutes(30);
const auto kFlushPeriod = std::chrono::minutes(20);

// The agent's timers take their periods in milliseconds.
const unsigned long long kMillisecondsPerMinute =
    std::chrono::milliseconds(std::chrono::minutes(1)).count();
unsigned long long Milliseconds(std::chrono::milliseconds period) {
  return static_cast<unsigned long long>(period.count());
}

struct TimerIdLockTag;

// What ends a tick early; each kind is logged the first time only, since a
// tick that throws once tends to throw every period. A length error counts
// as an error.
CBoundary g_tickBoundary("timer tick dropped", 2, __FILE__, __LINE__,
                         /*lengthErrorApart=*/false);

}  // namespace

// Never destroyed: the manager's destructor takes it at exit.
kvr::CMutexUtil& TimerIdMutex() { return ProcessMutex<TimerIdLockTag>(); }

void CQuarnMgr::StartTimers() {
  static CBoundary boundary("CQuarnMgr::StartTimers failed", 3, __FILE__,
                            __LINE__);
  RunGuarded(boundary, [this] {
    if (!Settings()->IsPlatformSupported()) return;
    kvr::CMutexLockUtil guard(&TimerIdMutex());
    if (m_nRuleTimerId == 0) {
      // The minute count is not tested: zero or a negative count passes on
      // unchanged (as a huge unsigned period, which never comes due).
      const long long minutes =
          CSingleton<CKivorConfig>::GetInstance()->WafRuleRefreshInMinute();
      m_nRuleTimerId = startTimer(static_cast<unsigned long long>(minutes) *
                                  kMillisecondsPerMinute);
    }
    // Each timer is started once: after a failure here a later call starts
    // only the ones still missing.
    BoundaryTestPoint("CQuarnMgr::StartTimers");
    if (m_nStatusTimerId == 0)
      m_nStatusTimerId = startTimer(Milliseconds(kStatusPeriod));
    if (m_nFlushTimerId == 0)
      m_nFlushTimerId = startTimer(Milliseconds(kFlushPeriod));
  });
}

void CQuarnMgr::timeEvent(int id) {
  // The agent's timer thread calls this: an exception that left it would end
  // the agent's service. A tick that throws (out of memory, say) is dropped,
  // the locks its guards hold are let go, and the next period tries again.
  RunGuarded(g_tickBoundary, [this, id] {
    int ruleTimer;
    int statusTimer;
    int flushTimer;
    {
      kvr::CMutexLockUtil guard(&TimerIdMutex());
      ruleTimer = m_nRuleTimerId;
      statusTimer = m_nStatusTimerId;
      flushTimer = m_nFlushTimerId;
    }
    // The engine binding has no lock of its own, and host threads load, call
    // and release it under the manager's mutex. A tick's work runs under that
    // mutex too, the sends included, so that a start or stop on a host thread
    // comes wholly before or after it: a stop cannot slip in between a sample
    // and its message. The flush takes only the hit buffer's mutex, which is
    // never held with the manager's.
    if (id == ruleTimer && Settings()->IsWafEnabled()) {
      kvr::CMutexLockUtil guard(&m_mutex);
      if (IsEngineRunning()) {
        WafRule()->SendPullRequest();
        return;
      }
    }
    if (id == statusTimer) {
      kvr::CMutexLockUtil guard(&m_mutex);
      if (Engine()->IsLoaded()) {
        UpdateStatus();
        return;
      }
    }
    if (id == flushTimer) EngineEvents()->FlushRuleHits();
  });
}
