// The guard of the manager's mutex: every hold of CQuarnMgr::m_mutex in the
// manager is one of these. Besides the mutex it holds, for clang's
// analysis, the mutex's name that the locks after it are ordered by
// (common/ManagerMutexName.h); a plain guard of the mutex would leave that
// order unchecked.
#ifndef KIVORQUARN_MANAGER_MANAGERLOCK_H_
#define KIVORQUARN_MANAGER_MANAGERLOCK_H_

#include "common/ManagerMutexName.h"
#include "kivorQuarn/ThreadAnnotations.h"
#include "kivorQuarn/host/kvrUtil.h"

class KQ_SCOPED_CAPABILITY ManagerLock {
 public:
  // Locks `mutex` (the manager's, re-entrant) until the guard ends. The
  // analysis cannot follow the inner guard, which is a member.
  explicit ManagerLock(kvr::CMutexUtil* mutex)
      KQ_ACQUIRE(mutex, g_managerMutexName) KQ_NO_THREAD_SAFETY_ANALYSIS
      : m_guard(mutex) {}
  ~ManagerLock() KQ_RELEASE() KQ_NO_THREAD_SAFETY_ANALYSIS {}

  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;

 private:
  kvr::CMutexLockUtil m_guard;
};

#endif  // KIVORQUARN_MANAGER_MANAGERLOCK_H_
