// How the module goes away: unloaded from a running process, or with the
// process.
//
// On Windows a process that ends has killed its other threads, perhaps in
// the middle of a call into the module, before the module's static objects
// are destroyed: nothing may then be waited for. A module that is unloaded
// from a running process has to stop what the other threads run of it
// before its code is gone. Elsewhere threads run on while exit() destroys the
// static objects, so waiting for them is what is needed there too.
#ifndef KIVORQUARN_COMMON_MODULELIFETIME_H_
#define KIVORQUARN_COMMON_MODULELIFETIME_H_

// Called by the library's entry point when the process ends (Windows only),
// before the static objects are destroyed.
void NoteProcessEnding();

// True once the process ends and its other threads are gone.
bool ProcessIsEnding();

#endif  // KIVORQUARN_COMMON_MODULELIFETIME_H_
