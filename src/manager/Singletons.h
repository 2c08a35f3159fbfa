// The manager's way to the module's other singletons.
//
// The manager's constructor creates them all. The host may remove the two
// exported ones (the engine binding and the WAF rule handler) at any time;
// the manager then makes a new one instead of calling through null. These
// run on the manager's paths, which are serialized by its mutex.
#ifndef KIVORQUARN_MANAGER_SINGLETONS_H_
#define KIVORQUARN_MANAGER_SINGLETONS_H_

#include "engine/EngineBinding.h"
#include "engine/QuarnInstaller.h"
#include "events/QuarnCallback.h"
#include "kivorQuarn/WafRule.h"
#include "settings/QuarnConfig.h"

inline CWafRule* WafRule() { return CSingleton<CWafRule>::NewInstance(); }
inline CQuarnCallback* EngineEvents() {
  return CSingleton<CQuarnCallback>::NewInstance();
}
inline CQuarnInstaller* Installer() {
  return CSingleton<CQuarnInstaller>::NewInstance();
}

#endif  // KIVORQUARN_MANAGER_SINGLETONS_H_
