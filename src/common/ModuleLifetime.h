// How the module goes away: unloaded from a running process, or with the
// process.
//
// On Windows a process that ends has killed its other threads, perhaps in
// the middle of a call into the module, before the module's static objects
// are destroyed: nothing may then be waited for. Elsewhere threads run on
// while exit() destroys the static objects, so the module's end waits for
// them there, bounded.
//
// A module that is unloaded from a running process would take its code away
// from the threads that may still run it: the engine's, which deliver events
// to the callback it handed over, and the agent's timer threads. So once it
// has handed out either, the module keeps itself loaded until the process
// ends (every singleton lives that long anyway), and a host's unloading of
// it changes nothing.
#ifndef KIVORQUARN_COMMON_MODULELIFETIME_H_
#define KIVORQUARN_COMMON_MODULELIFETIME_H_

// Called by the library's entry point when the process ends (Windows only),
// before the static objects are destroyed.
void NoteProcessEnding();

// True once the process ends and its other threads are gone.
bool ProcessIsEnding();

// Keeps the module's code loaded until the process ends; called before the
// module hands its callback to the engine or starts a timer. Any thread; the
// first call does the work, later ones cost an atomic load. Should the
// system refuse, that is logged once (level 2) and the module goes on as
// before.
void KeepModuleLoaded();

#endif  // KIVORQUARN_COMMON_MODULELIFETIME_H_
