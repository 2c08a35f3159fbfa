// CQuarnCallback: what the module makes of the engine's events.
//
//   log lines (type 2, 1)     -> the agent's log, at level 4
//   rule hits (type 4, 2)     -> the hit buffer, sent as one message once it
//                                holds GetWafPacketCount() hits, or by
//                                FlushRuleHits          (events/RuleHits.cpp)
//   diagnostics (type 4, 0)   -> running totals, sent once every
//                                GetDiagnostic() events
//                                (events/Diagnostics.cpp)
//
// The engine reaches it through OnEngineEvent (events/EngineEventGate.h),
// on a thread of its own choosing, perhaps on several at once;
// FlushRuleHits runs on the agent's timer thread.
#ifndef KIVORQUARN_EVENTS_QUARNCALLBACK_H_
#define KIVORQUARN_EVENTS_QUARNCALLBACK_H_

#include <vector>

#include "events/EngineEvent.h"
#include "events/WafReports.h"
#include "kivorQuarn/Singleton.h"
#include "kivorQuarn/ThreadAnnotations.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "settings/QuarnConfig.h"

// The diagnostic lock (lock order: docs/design.md): it guards the
// diagnostic totals, the count of events summed and the events per report,
// since the engine may deliver on several threads at once. Taken alone,
// with only the settings lock inside it, and never held while a report is
// sent. Never destroyed: the engine may still call back while the
// process's statics are torn down.
kvr::CMutexUtil& DiagnosticMutex();

class CQuarnCallback : public CSingleton<CQuarnCallback> {
 public:
  // Type 2 by sub-type: 0 ignored (0), 1 HandleEngineLog, others -1.
  int OnLogEvent(const EngineEvent* event);
  // Type 4 by sub-type: 0 HandleWafDiagnostic, 2 HandleWafRuleHit, others
  // -1; answers the handler's result.
  int OnWafEvent(const EngineEvent* event);
  // Types 3, 5 and 6 carry nothing the module needs: 0.
  int OnOtherEvent(const EngineEvent* event);

  // Writes "[Quarn]" and the engine's text (up to a NUL in it) at level 4;
  // -1 and nothing written for an empty text or one that cannot fit.
  int HandleEngineLog(const EngineEvent* event);
  // Adds the 11 counters into the totals and sends them once the configured
  // number of events is summed; the number is read at the first accepted
  // event and again after each report. -1, and the event not counted, when
  // it does not carry 11 counters.
  int HandleWafDiagnostic(const EngineEvent* event);
  // Appends the hit to the buffer and, once the buffer holds
  // GetWafPacketCount() hits, sends them all as one message and empties
  // it. When it returns 0 the hit is in the buffer or in a message that went
  // out, so a flush that follows sends it. -1 and nothing kept while hit
  // reporting is switched off, or for a payload that cannot fit. A batch
  // whose send fails (refused, or no memory for its text) is lost all the
  // same; an exception goes on to the caller after the buffer is emptied.
  int HandleWafRuleHit(const EngineEvent* event) KQ_EXCLUDES(m_mutex);
  // Logs "flush waf rule hit" and sends what is buffered; nothing at all
  // when the buffer is empty.
  void FlushRuleHits() KQ_EXCLUDES(m_mutex);

 protected:
  friend class CSingleton<CQuarnCallback>;
  CQuarnCallback();
  virtual ~CQuarnCallback();

 private:
  CQuarnCallback(const CQuarnCallback&) = delete;
  CQuarnCallback& operator=(const CQuarnCallback&) = delete;

  // Writes `hit`'s text in the message from the engine's record, on the
  // delivering thread and outside any lock.
  static void FillHit(const EngineEvent& event, WafRuleHit* hit);
  // Moves `arrived` into a record at the end of the buffer and sends the
  // buffer once it holds `batch` hits. `arrived` is left with the text of
  // the spare record it took, for the caller to free outside the mutex.
  void AppendHit(WafRuleHit* arrived, size_t batch) KQ_EXCLUDES(m_mutex);
  // ReportRuleHits of the buffer; then its records become spares, whether
  // the batch went out or not.
  void SendBuffered() KQ_REQUIRES(m_mutex);
  // Empties the buffer into the spares.
  void RecycleBuffered() KQ_REQUIRES(m_mutex);

  // Oldest first. Guarded by the hit buffer's mutex (lock order:
  // docs/design.md), taken alone: the batch size is read before it, and
  // the send of a full batch happens under it.
  WafRuleHitList m_listHits KQ_GUARDED_BY(m_mutex);
  // The records of sent hits, kept for the hits to come, so that the
  // buffer allocates nothing in the steady state: they are never more than
  // the largest batch the buffer has held, and none keeps a large text.
  WafRuleHitList m_listSpareHits KQ_GUARDED_BY(m_mutex);
  // One entry per diagnostic counter.
  std::vector<int> m_vecDiagnostic KQ_GUARDED_BY(DiagnosticMutex());
  kvr::CMutexUtil m_mutex KQ_ACQUIRED_BEFORE(CQuarnConfig::m_rwLock);
};

#endif  // KIVORQUARN_EVENTS_QUARNCALLBACK_H_
