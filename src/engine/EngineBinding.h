// The module's way to the engine binding.
//
// The host may remove the exported binding at any time (RemoveInstance); a
// new, unloaded one is then made instead of calling through a null pointer.
// Callers are serialized by the manager's or the installer's mutex.
#ifndef KIVORQUARN_ENGINE_ENGINEBINDING_H_
#define KIVORQUARN_ENGINE_ENGINEBINDING_H_

#include "kivorQuarn/QuarnApiWrapper.h"

inline CQuarnApiWrapper* Engine() {
  return CSingleton<CQuarnApiWrapper>::NewInstance();
}

#endif  // KIVORQUARN_ENGINE_ENGINEBINDING_H_
