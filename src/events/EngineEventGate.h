// The gate through which the engine library reaches the module: the engine
// callback, and its close at the module's end.
#ifndef KIVORQUARN_EVENTS_ENGINEEVENTGATE_H_
#define KIVORQUARN_EVENTS_ENGINEEVENTGATE_H_

// The engine callback (a QuarnEventCallback) that the installer hands to
// every module installation. It hands each event by its type to
// CQuarnCallback. Results: a log event answers its handler's result; every
// other event answers 0, WAF events included whatever their handler worked
// out, since nothing tells what the engine does with it. A null record is
// refused (-1) and touches nothing; any event while no CQuarnCallback
// exists is ignored (0).
//
// Nothing the engine hands over can take the host down: a log line or rule
// hit whose stated length no record can have is refused (-1) before its
// text or payload is read, and an exception (no memory, say) ends at this
// boundary, with -1. Each kind of refusal is logged once per process, not
// once per event.
//
// Runs on whatever thread the engine delivers on, also on several at once.
extern "C" int OnEngineEvent(void* event);

// For the module's end: from now on OnEngineEvent answers 0 without reading
// the record or reaching anything of the module, and the events being
// handled on other threads are waited for, asleep, 5 s at most, so that a
// stuck delivery cannot hang the module's end. A close from inside an event
// does not wait for that event. True when no event is left inside; false
// when one still was at the limit (logged at level 2): what it may still use,
// the engine's library first, must then stay. Cannot be undone.
bool CloseEngineEvents();

// The same for the process's end, when the other threads are gone: shuts the
// gate without waiting and without taking a lock.
void ShutEngineEvents();

// For tests: a function that every event that passes the gate reaches first,
// inside the boundary (null: none). It may throw.
typedef void (*EngineEventHook)(const void* record);
void SetEngineEventHookForTesting(EngineEventHook hook);

#endif  // KIVORQUARN_EVENTS_ENGINEEVENTGATE_H_
