#include "events/EngineEventGate.h"

#include <atomic>
#include <chrono>

#include "common/Boundary.h"
#include "common/CallGate.h"
#include "common/Log.h"
#include "common/NoDestructor.h"
#include "events/EngineEvent.h"
#include "events/QuarnCallback.h"

namespace {

// The gate of the engine's events (common/CallGate.h): made when the library
// is loaded and never destroyed, since engine threads may still deliver
// while the process's statics are torn down.
NoDestructor<CallGate> g_eventsGate;

// How long the close waits for events being handled: long enough for any
// delivery that is not stuck, short enough that a stuck one (a hung network
// send of a full batch) cannot hang the module's end.
const auto kCloseWaitLimit = std::chrono::seconds(5);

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

int DispatchEngineEvent(void* event) {
  // The engine's records are never null; should one be, there is nothing
  // to read, and it is refused like any record the module cannot use.
  if (event == nullptr) return -1;
  CQuarnCallback* callback = CSingleton<CQuarnCallback>::GetInstance();
  if (callback == nullptr) return 0;

  const EngineEventHook hook = g_eventHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(event);

  const EngineEvent record(event);
  if (!record.StatedLengthFits()) return RefuseLength();
  switch (record.Type()) {
    case EngineEvent::kTypeLog:
      return callback->OnLogEvent(&record);
    case EngineEvent::kTypeWaf:
      // What the engine would make of a failure is not known; it is told
      // nothing either way.
      callback->OnWafEvent(&record);
      return 0;
    case EngineEvent::kTypeOtherFirst:
    case EngineEvent::kTypeOtherSecond:
    case EngineEvent::kTypeOtherThird:
      return callback->OnOtherEvent(&record);
    default:
      return 0;
  }
}

}  // namespace

// The engine calls this on a thread of its own, through C frames: nothing
// may leave it but a result.
extern "C" int OnEngineEvent(void* event) {
  CallGate::Pass pass(g_eventsGate.get());
  if (!pass.Entered()) return 0;
  return CallGuarded(g_eventBoundary, -1,
                     [event] { return DispatchEngineEvent(event); });
}

void SetEngineEventHookForTesting(EngineEventHook hook) {
  g_eventHook.store(hook, std::memory_order_release);
}

bool CloseEngineEvents() {
  if (g_eventsGate->Close(kCloseWaitLimit)) return true;
  try {
    QUARN_LOG(
        2, "module end: %d engine event(s) still being handled after %d s",
        g_eventsGate->Inside(), static_cast<int>(kCloseWaitLimit.count()));
  } catch (...) {
    // The module's end goes on without the record.
  }
  return false;
}

void ShutEngineEvents() { g_eventsGate->Shut(); }
