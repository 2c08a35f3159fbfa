#include "manager/StatusBook.h"

#include <stdint.h>

#include <atomic>
#include <chrono>

#include "common/ProcessMutex.h"
#include "kivorQuarn/ThreadAnnotations.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "manager/StatusClock.h"
#include "manager/StatusReport.h"

namespace {

// An unchanged liveness is sent again once the last message is older.
const int64_t kStatusResendSeconds =
    std::chrono::seconds(std::chrono::hours(5)).count();

// Never destroyed, like the values it guards, which live for the whole
// process.
struct StatusLockTag;
kvr::CMutexUtil& StatusMutex() { return ProcessMutex<StatusLockTag>(); }

bool s_bLastAlive KQ_GUARDED_BY(StatusMutex()) = false;
int64_t s_tLastStatusTime KQ_GUARDED_BY(StatusMutex()) = 0;
bool s_bStatusClockStarted KQ_GUARDED_BY(StatusMutex()) = false;

std::atomic<StatusSampleHook> g_sampleHook{nullptr};

void SendAndRecordLocked(bool alive) KQ_REQUIRES(StatusMutex()) {
  SendQuarnStatus(alive);
  s_bLastAlive = alive;
  s_tLastStatusTime = StatusClockNow();
  s_bStatusClockStarted = true;
}

}  // namespace

bool SampleStatusAndSendIfDue(LivenessSample sample, bool* alive) {
  kvr::CMutexLockUtil guard(&StatusMutex());
  // The age starts at 0 and the remembered liveness at false: a first sample of true is sent at
  // once, a first false only after the resend period.
  if (!s_bStatusClockStarted) {
    s_tLastStatusTime = StatusClockNow();
    s_bStatusClockStarted = true;
  }
  *alive = sample();
  const StatusSampleHook hook = g_sampleHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(*alive);
  if (*alive == s_bLastAlive) {
    const int64_t age = StatusClockNow() - s_tLastStatusTime;
    // An age of exactly 18000 s is still held back; 18001 s sends.
    if (age < 0 || age <= kStatusResendSeconds) return false;
  }
  SendAndRecordLocked(*alive);
  return true;
}

void SendStatusNow(bool alive) {
  kvr::CMutexLockUtil guard(&StatusMutex());
  SendAndRecordLocked(alive);
}

void SetStatusSampleHookForTesting(StatusSampleHook hook) {
  g_sampleHook.store(hook, std::memory_order_release);
}
