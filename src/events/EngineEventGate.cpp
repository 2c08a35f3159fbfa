#include "events/EngineEventGate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ModuleLifetime.h"
#include "events/EngineEvent.h"
#include "events/QuarnCallback.h"

namespace {

const int32_t kEventTypeLog = 2;
const int32_t kEventTypeWaf = 4;
// Recognized, but they carry nothing this module needs.
const int32_t kEventTypeOtherFirst = 3;
const int32_t kEventTypeOtherSecond = 5;
const int32_t kEventTypeOtherThird = 6;

const int32_t kLogSubTypeLine = 1;
const int32_t kWafSubTypeRuleHit = 2;

// An event counts itself in before it looks at the gate, and the closer
// shuts the gate before it looks at the count: with both in one total
// order, either the event sees the gate shut or the closer sees the event
// and waits for it, asleep on a condition variable.
//
// Once the closer has seen the count fall, the module may be unloaded: a
// leaving event does nothing after its count-out but return. So an event
// that leaves after the gate is shut counts itself out under the close's
// mutex and wakes the closer before it lets the mutex go; one that found
// the gate open counts itself out without the mutex, and should the gate
// shut meanwhile, the closer, which was not woken for it, finds the count
// at its next look (it looks every kCloseLookInterval while it waits).
std::atomic<int> g_nEventsInFlight{0};
std::atomic<bool> g_bEventsClosed{false};
// Events this thread is inside: a close from within a callback does not wait
// for itself.
thread_local int t_nEventDepth = 0;

// How long the close waits for events being handled, and how often it
// looks at the count when no event woke it.
const auto kCloseWaitLimit = std::chrono::seconds(5);
const auto kCloseLookInterval = std::chrono::milliseconds(10);

struct CloseWait {
  // The close lock, taken alone (lock order: docs/design.md).
  std::mutex mutex;
  std::condition_variable eventLeft;
};
// Never destroyed: engine threads may still leave an event while the
// process's statics are torn down.
CloseWait& TheCloseWait() {
  static CloseWait* wait = new CloseWait;
  return *wait;
}

// Counts an event in for as long as it is inside OnEngineEvent, on every way
// out.
class EventInFlight {
 public:
  EventInFlight() {
    ++g_nEventsInFlight;
    ++t_nEventDepth;
  }
  ~EventInFlight() {
    --t_nEventDepth;
    if (!g_bEventsClosed) {
      --g_nEventsInFlight;
      return;
    }
    CloseWait& wait = TheCloseWait();
    std::lock_guard<std::mutex> lock(wait.mutex);
    --g_nEventsInFlight;
    wait.eventLeft.notify_all();
  }
  EventInFlight(const EventInFlight&) = delete;
  EventInFlight& operator=(const EventInFlight&) = delete;
};

// A record that states a length no record can have is refused unread; it is
// logged the first time only, since an engine that sends one such event
// tends to send many. So is each kind of exception, at the boundary.
std::atomic<bool> g_bLengthRefusalLogged{false};
CBoundary g_eventBoundary("engine event refused", 3, __FILE__, __LINE__);

int RefuseLength() {
  if (!g_bLengthRefusalLogged.exchange(true)) {
    try {
      QUARN_LOG(3, "engine event refused: a stated length no record can have");
    } catch (...) {
      // Nothing more can be done about it here.
    }
  }
  return -1;
}

std::atomic<EngineEventHook> g_eventHook{nullptr};

// The lengths stated by a log line and a rule hit, tested before the text or
// the payload is read; other records state none.
bool StatedLengthFits(const EngineEvent& record) {
  const int32_t type = record.Type();
  const int32_t subType = record.SubType();
  if (type == kEventTypeLog && subType == kLogSubTypeLine)
    return record.LogTextFits();
  if (type == kEventTypeWaf && subType == kWafSubTypeRuleHit)
    return record.PayloadFits();
  return true;
}

int DispatchEngineEvent(void* event) {
  // The engine's records are never null; should one be, there is nothing
  // to read, and it is refused like any record the module cannot use.
  if (event == nullptr) return -1;
  CQuarnCallback* callback = CSingleton<CQuarnCallback>::GetInstance();
  if (callback == nullptr) return 0;

  const EngineEventHook hook = g_eventHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(event);

  const EngineEvent record(event);
  if (!StatedLengthFits(record)) return RefuseLength();
  switch (record.Type()) {
    case kEventTypeLog:
      return callback->OnLogEvent(&record);
    case kEventTypeWaf:
      // What the engine would make of a failure is not known; it is told
      // nothing either way.
      callback->OnWafEvent(&record);
      return 0;
    case kEventTypeOtherFirst:
    case kEventTypeOtherSecond:
    case kEventTypeOtherThird:
      return callback->OnOtherEvent(&record);
    default:
      return 0;
  }
}

}  // namespace

// The engine calls this on a thread of its own, through C frames: nothing
// may leave it but a result.
extern "C" int OnEngineEvent(void* event) {
  EventInFlight counted;
  if (g_bEventsClosed) return 0;
  return CallGuarded(g_eventBoundary, -1,
                     [event] { return DispatchEngineEvent(event); });
}

void SetEngineEventHookForTesting(EngineEventHook hook) {
  g_eventHook.store(hook, std::memory_order_release);
}

void CloseEngineEvents() {
  g_bEventsClosed = true;
  if (ProcessIsEnding()) return;
  CloseWait& wait = TheCloseWait();
  const auto limit = std::chrono::steady_clock::now() + kCloseWaitLimit;
  std::unique_lock<std::mutex> lock(wait.mutex);
  while (g_nEventsInFlight.load() > t_nEventDepth &&
         std::chrono::steady_clock::now() < limit) {
    wait.eventLeft.wait_for(lock, kCloseLookInterval);
  }
}
