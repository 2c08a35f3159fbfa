// What the last status message told the server, and when: the memory that
// decides whether a liveness sample is sent.
//
// Samples are taken on a host thread (inside the start, under the manager's
// mutex) and on the timer thread (without it), and the stop sends its own
// message on a host thread. Each function below samples, decides, sends and
// records under one hold of the status lock, so two callers never interleave
// between the sample and its message: a stop's message comes wholly before a
// tick's sample or wholly after its send, and so the stop's word is never
// followed by a sample of the engine it stopped. The status lock is third in
// the lock order (docs/design.md): nothing of the module is locked inside
// it; the engine's liveness calls and the network library's send run there.
#ifndef KIVORQUARN_MANAGER_STATUSBOOK_H_
#define KIVORQUARN_MANAGER_STATUSBOOK_H_

// Answers whether the engine is alive; runs with the status lock held. The
// caller has made sure that the engine library is loaded.
typedef bool (*LivenessSample)();

// Takes a sample and sends it when its liveness differs from the last
// message's, or when that message is more than 18000 s old (a clock set back
// gives a negative age, which is never more); the first sample of the
// process starts the clock that age counts from. True when it was sent, with
// *alive the sample either way. A sent message, its liveness and its time
// are then the last ones.
bool SampleStatusAndSendIfDue(LivenessSample sample, bool* alive);

// For tests: a function that SampleStatusAndSendIfDue calls with the sample
// before it decides, with the status lock held (null: none). It widens the
// gap between a sample and its message.
typedef void (*StatusSampleHook)(bool alive);
void SetStatusSampleHookForTesting(StatusSampleHook hook);

// Sends the liveness now, whatever was sent before, and records it as the
// last message: after a stop, the next sample of a restarted engine tells
// the server that it is alive again.
void SendStatusNow(bool alive);

#endif  // KIVORQUARN_MANAGER_STATUSBOOK_H_
