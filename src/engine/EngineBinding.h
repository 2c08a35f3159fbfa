// The module's way to the engine binding.
//
// The host may remove the exported binding at any time (RemoveInstance); a
// new, unloaded one is then made instead of calling through a null pointer.
// Host threads call the binding under the manager's or the installer's
// mutex; the timer thread calls it without them. Its loads and releases are
// serialized by the binding's load lock (docs/design.md), its loaded flag
// may be read on any thread, and its engine methods, which only read the
// entry table, may run on several threads at once.
#ifndef KIVORQUARN_ENGINE_ENGINEBINDING_H_
#define KIVORQUARN_ENGINE_ENGINEBINDING_H_

#include "kivorQuarn/QuarnApiWrapper.h"

inline CQuarnApiWrapper* Engine() {
  return CSingleton<CQuarnApiWrapper>::NewInstance();
}

enum class EngineLoad {
  kLoaded,  // loaded now or before
  kFailed,  // LoadQuarn failed (and logged why)
  kBusy,    // another thread is loading or releasing it right now
};

// LoadQuarn for the agent's timer threads, which may serve every timer of
// the agent on one thread and so must not wait behind a host thread: when
// another thread holds the load lock, answers kBusy at once, without a load
// and without a log.
EngineLoad LoadEngineUnlessBusy(CQuarnApiWrapper* engine);

#endif  // KIVORQUARN_ENGINE_ENGINEBINDING_H_
