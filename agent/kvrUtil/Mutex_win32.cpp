// The lock primitives and their guards over the Windows kernel's own: a
// critical section is re-entrant by nature; a slim reader/writer lock is not.

#include <windows.h>

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {

struct CMutexUtil::Impl {
  CRITICAL_SECTION section;
};

CMutexUtil::CMutexUtil() : m_pImpl(new Impl) {
  InitializeCriticalSection(&m_pImpl->section);
}

CMutexUtil::~CMutexUtil() {
  DeleteCriticalSection(&m_pImpl->section);
  delete m_pImpl;
}

struct CReadWriteLockUtil::Impl {
  SRWLOCK lock;
};

CReadWriteLockUtil::CReadWriteLockUtil() : m_pImpl(new Impl) {
  InitializeSRWLock(&m_pImpl->lock);
}

CReadWriteLockUtil::~CReadWriteLockUtil() { delete m_pImpl; }

// The guards hold their lock for exactly their own lifetime; they are the
// only way to the primitives.

CMutexLockUtil::CMutexLockUtil(CMutexUtil* mutex) : m_pMutex(mutex) {
  EnterCriticalSection(&m_pMutex->m_pImpl->section);
}

CMutexLockUtil::~CMutexLockUtil() {
  LeaveCriticalSection(&m_pMutex->m_pImpl->section);
}

CReadLockUtil::CReadLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  AcquireSRWLockShared(&m_pLock->m_pImpl->lock);
}

CReadLockUtil::~CReadLockUtil() {
  ReleaseSRWLockShared(&m_pLock->m_pImpl->lock);
}

CWriteLockUtil::CWriteLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  AcquireSRWLockExclusive(&m_pLock->m_pImpl->lock);
}

CWriteLockUtil::~CWriteLockUtil() {
  ReleaseSRWLockExclusive(&m_pLock->m_pImpl->lock);
}

}  // namespace kvr
