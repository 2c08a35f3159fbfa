// The diagnostic counters: summed event by event, and sent as one report
// once every GetDiagnostic() accepted events.
#include "common/ProcessMutex.h"
#include "events/QuarnCallback.h"

struct DiagnosticLockTag;
kvr::CMutexUtil& DiagnosticMutex() { return ProcessMutex<DiagnosticLockTag>(); }

namespace {

// Diagnostic events summed since the last report.
int g_nDiagnosticCount KQ_GUARDED_BY(DiagnosticMutex()) = 0;
// Events per report; 0 until the first accepted event reads it (the setting
// itself is always above 0).
int g_nDiagnosticThreshold KQ_GUARDED_BY(DiagnosticMutex()) = 0;

}  // namespace

int CQuarnCallback::HandleWafDiagnostic(const EngineEvent* event) {
  if (event->CounterCount() != kWafDiagnosticCounters) return -1;

  std::vector<int> report;
  {
    kvr::CMutexLockUtil guard(&DiagnosticMutex());
    // What can fail comes first, before anything changes: without memory for
    // the next report cycle's fresh totals the event fails uncounted, and
    // the totals stay whole for the events to come.
    const int threshold = g_nDiagnosticThreshold != 0
                              ? g_nDiagnosticThreshold
                              : Settings()->GetDiagnostic();
    const bool due = g_nDiagnosticCount + 1 >= threshold;
    if (due) report.assign(kWafDiagnosticCounters, 0);
    // A new setting applies from the next report cycle on.
    g_nDiagnosticThreshold = due ? Settings()->GetDiagnostic() : threshold;
    for (int i = 0; i < kWafDiagnosticCounters; ++i) {
      // 32-bit sums that wrap around, as the engine's counters do.
      m_vecDiagnostic[i] =
          static_cast<int>(static_cast<uint32_t>(m_vecDiagnostic[i]) +
                           static_cast<uint32_t>(event->Counter(i)));
    }
    if (!due) {
      ++g_nDiagnosticCount;
      return 0;
    }
    g_nDiagnosticCount = 0;
    report.swap(m_vecDiagnostic);
  }
  ReportWafDiagnostic(report);
  return 0;
}
