// The gate that the manager's timer ticks pass on their way in, and that the
// manager's end shuts (common/CallGate.h).
//
// The agent's timer base stops an owner's timers only in its own destructor,
// after the owner's members are gone, and need not wait there for a tick
// that runs; a tick may also come in between. So the manager's end shuts
// this gate first and waits, bounded, for the ticks inside it; a tick that
// arrives afterwards is turned away and touches nothing of the manager.
#ifndef KIVORQUARN_MANAGER_TICKS_H_
#define KIVORQUARN_MANAGER_TICKS_H_

#include "common/CallGate.h"

// Made when the library is loaded, never destroyed: a tick may come after the
// manager is gone, while the process's statics are torn down.
CallGate& ManagerTickGate();

#endif  // KIVORQUARN_MANAGER_TICKS_H_
