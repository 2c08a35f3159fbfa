// The lock of the manager's three timer ids.
//
// The host starts the timers on its thread while the timer thread compares
// the ids of its ticks with them, and two host threads may start them at
// once. The lock is held while the timers are started and while a tick
// reads the ids, never while a tick's work runs.
// It is taken alone (fourth in the lock order, docs/design.md): only
// the agent's timer and configuration calls run inside it.
#ifndef KIVORQUARN_MANAGER_TIMERIDS_H_
#define KIVORQUARN_MANAGER_TIMERIDS_H_

#include "kivorQuarn/host/kvrUtil.h"

kvr::CMutexUtil& TimerIdMutex();

#endif  // KIVORQUARN_MANAGER_TIMERIDS_H_
