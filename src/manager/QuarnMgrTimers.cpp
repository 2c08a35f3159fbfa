// The manager's three timers: the WAF rule pull, the status sample and the
// flush of buffered rule hits.
#include <atomic>
#include <chrono>

#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/Log.h"
#include "common/ModuleLifetime.h"
#include "common/NoDestructor.h"
#include "common/ProcessMutex.h"
#include "host/kivorConfig.h"
#include "kivorQuarn/QuarnMgr.h"
#include "manager/Singletons.h"
#include "manager/Ticks.h"

namespace {

const auto kStatusPeriod = std::chrono::minutes(30);
const auto kFlushPeriod = std::chrono::minutes(20);

// The agent's timers take their periods in milliseconds.
const unsigned long long kMillisecondsPerMinute =
    std::chrono::milliseconds(std::chrono::minutes(1)).count();
unsigned long long Milliseconds(std::chrono::milliseconds period) {
  return static_cast<unsigned long long>(period.count());
}

// Serializes the host threads that start the timers, across the agent's
// startTimer calls: taken alone (lock order: docs/design.md), never by a
// tick, so that a startTimer that waits for a running tick cannot wait for
// itself.
struct TimerStartLockTag;
kvr::CMutexUtil& TimerStartMutex() { return ProcessMutex<TimerStartLockTag>(); }

// The timer ids as the ticks read them: each published once its startTimer
// has returned, read without a lock. A tick that comes before its timer's id
// is published (the agent may fire it at once, on another thread) matches no
// timer and does nothing, as a tick of an unknown timer does.
std::atomic<int> g_nRuleTimerId{0};
std::atomic<int> g_nStatusTimerId{0};
std::atomic<int> g_nFlushTimerId{0};

NoDestructor<CallGate> g_tickGate;

// What ends a tick early; each kind is logged the first time only, since a
// tick that throws once tends to throw every period. A length error counts
// as an error.
CBoundary g_tickBoundary("timer tick dropped", 2, __FILE__, __LINE__,
                         /*lengthErrorApart=*/false);

// The rule tick's engine check: the host paths' load on demand and liveness
// test, except that a load another thread has under way is not waited for:
// the tick then counts the engine as not running, as it was before that
// load, and pulls nothing this period.
bool EngineRunsForTick() {
  CQuarnApiWrapper* engine = Engine();
  if (!engine->IsLoaded()) {
    switch (LoadEngineUnlessBusy(engine)) {
      case EngineLoad::kLoaded:
        break;
      case EngineLoad::kBusy:
        return false;
      case EngineLoad::kFailed:
        ReportErrorCode("load quarn error");
        return false;
    }
  }
  return engine->is_engine_dead() == 0;
}

}  // namespace

CallGate& ManagerTickGate() { return *g_tickGate; }

void CQuarnMgr::StartTimers() {
  static CBoundary boundary("CQuarnMgr::StartTimers failed", 3, __FILE__,
                            __LINE__);
  RunGuarded(boundary, [this] {
    if (!Settings()->IsPlatformSupported()) return;
    kvr::CMutexLockUtil guard(&TimerStartMutex());
    // From the first timer on, the agent's timer threads may run the
    // module's code at any time: the host's unloading of the library must
    // not take it away from under them.
    KeepModuleLoaded();
    // The rule timer's period is the agent's: without its configuration
    // instance the rule timer waits for a later call.
    CKivorConfig* agentConfig = CSingleton<CKivorConfig>::GetInstance();
    if (m_nRuleTimerId == 0 && agentConfig == nullptr) {
      QUARN_LOG(2,
                "agent config is not available: the waf rule timer is not "
                "started");
    }
    if (m_nRuleTimerId == 0 && agentConfig != nullptr) {
      // The minute count is not tested: zero or a negative count passes on
      // unchanged (as a huge unsigned period, which never comes due).
      const long long minutes = agentConfig->WafRuleRefreshInMinute();
      m_nRuleTimerId = startTimer(static_cast<unsigned long long>(minutes) *
                                  kMillisecondsPerMinute);
      g_nRuleTimerId.store(m_nRuleTimerId);
    }
    // Each timer is started once: after a failure here a later call starts
    // only the ones still missing.
    BoundaryTestPoint("CQuarnMgr::StartTimers");
    if (m_nStatusTimerId == 0) {
      m_nStatusTimerId = startTimer(Milliseconds(kStatusPeriod));
      g_nStatusTimerId.store(m_nStatusTimerId);
    }
    if (m_nFlushTimerId == 0) {
      m_nFlushTimerId = startTimer(Milliseconds(kFlushPeriod));
      g_nFlushTimerId.store(m_nFlushTimerId);
    }
  });
}

void CQuarnMgr::timeEvent(int id) {
  // Once the manager's end has shut the gate, a tick touches nothing of it;
  // the pass ends only after the tick's last step. The gate is made when the
  // library is loaded, so passing it cannot fail.
  CallGate::Pass pass(&ManagerTickGate());
  if (!pass.Entered()) return;
  // The agent's timer thread calls this: an exception that left it would end
  // the agent's service. A tick that throws (out of memory, say) is dropped,
  // the locks its guards hold are let go, and the next period tries again.
  // Ticks may overlap (the agent may run each timer on a thread of its own):
  // each of the three works under locks of its own, and the ids are read
  // without a lock that a host thread holds across an agent call.
  RunGuarded(g_tickBoundary, [this, id] {
    const int ruleTimer = g_nRuleTimerId.load();
    const int statusTimer = g_nStatusTimerId.load();
    const int flushTimer = g_nFlushTimerId.load();
    // No tick takes the manager's mutex: the agent may run the timers of all
    // its components on one thread, and a host operation may hold that mutex
    // for seconds (a driver installation, a slow error-code function, a hung
    // engine call), which would then stop every timer of the agent. The
    // binding serves the timer threads beside the host threads (see
    // engine/EngineBinding.h), and the status report orders a tick's sample
    // and message against a stop's message under its own lock (see
    // manager/StatusBook.h). The flush takes only the hit buffer's mutex.
    if (id == ruleTimer && Settings()->IsWafEnabled() && EngineRunsForTick()) {
      WafRule()->SendPullRequest();
      return;
    }
    // The status tick never loads the library; while it is not loaded the
    // tick goes no further than this test of a flag.
    if (id == statusTimer && Engine()->IsLoaded()) {
      UpdateStatus();
      return;
    }
    if (id == flushTimer) EngineEvents()->FlushRuleHits();
  });
}
