// What the last status message told the server, and when: the memory that
// decides whether a liveness sample is sent.
//
// Samples are taken on a host thread (inside the start) and on the timer
// thread, and the stop sends its own message, all under the manager's mutex,
// which keeps a sample and its message together. Each function below also
// decides, sends and records under one hold of the status lock, so two
// callers never interleave between the test and the update. The status lock
// is third in the lock order (kivorQuarn/QuarnMgr.h): nothing of the module
// is locked inside it, only the network library's send runs there.
#ifndef KIVORQUARN_MANAGER_STATUSBOOK_H_
#define KIVORQUARN_MANAGER_STATUSBOOK_H_

// The first sample of the process starts the clock: the age of the last
// message counts from then.
void StartStatusClock();

// Sends a sample when its liveness differs from the last message's, or when
// that message is more than 18000 s old (a clock set back gives a negative
// age, which is never more); true when it was sent. The message, its
// liveness and its time are then the last ones.
bool SendStatusSampleIfDue(bool alive);

// For tests: a function that SendStatusSampleIfDue calls first, before it
// decides, with the caller's locks held (null: none). It widens the gap
// between a sample and its message.
typedef void (*StatusSampleHook)(bool alive);
void SetStatusSampleHookForTesting(StatusSampleHook hook);

// Sends the liveness now, whatever was sent before, and records it as the
// last message: after a stop, the next sample of a restarted engine tells
// the server that it is alive again.
void SendStatusNow(bool alive);

#endif  // KIVORQUARN_MANAGER_STATUSBOOK_H_
