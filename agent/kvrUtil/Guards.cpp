// Scoped guards over the lock primitives: they hold the lock for exactly
// their own lifetime.

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {

CMutexLockUtil::CMutexLockUtil(CMutexUtil* mutex) : m_pMutex(mutex) {
  m_pMutex->lock();
}

CMutexLockUtil::~CMutexLockUtil() { m_pMutex->unlock(); }

CReadLockUtil::CReadLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  m_pLock->lockForRead();
}

CReadLockUtil::~CReadLockUtil() { m_pLock->unlockRead(); }

CWriteLockUtil::CWriteLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  m_pLock->lockForWrite();
}

CWriteLockUtil::~CWriteLockUtil() { m_pLock->unlockWrite(); }

}  // namespace kvr
