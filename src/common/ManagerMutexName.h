// The manager's mutex (CQuarnMgr::m_mutex, first in the lock order of
// docs/design.md) as a name that the units below the manager can give
// clang's thread-safety analysis without including the manager's header.
//
// The name is a lock only for the analysis: nothing locks it, and it has
// no storage (an annotation is no use of it). The manager takes it together
// with its mutex through ManagerLock (manager/ManagerLock.h), so a lock
// declared KQ_ACQUIRED_AFTER(g_managerMutexName) is checked against the
// manager's mutex wherever one function takes both.
#ifndef KIVORQUARN_COMMON_MANAGERMUTEXNAME_H_
#define KIVORQUARN_COMMON_MANAGERMUTEXNAME_H_

#include "kivorQuarn/ThreadAnnotations.h"

class KQ_CAPABILITY("mutex") ManagerMutexName {};
extern ManagerMutexName g_managerMutexName;

#endif  // KIVORQUARN_COMMON_MANAGERMUTEXNAME_H_
