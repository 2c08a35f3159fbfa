// The lock primitives over the Windows kernel's own: a critical section is
// re-entrant by nature; a slim reader/writer lock is not.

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

void CMutexUtil::lock() { EnterCriticalSection(&m_pImpl->section); }

void CMutexUtil::unlock() { LeaveCriticalSection(&m_pImpl->section); }

struct CReadWriteLockUtil::Impl {
  SRWLOCK lock;
};

CReadWriteLockUtil::CReadWriteLockUtil() : m_pImpl(new Impl) {
  InitializeSRWLock(&m_pImpl->lock);
}

CReadWriteLockUtil::~CReadWriteLockUtil() { delete m_pImpl; }

void CReadWriteLockUtil::lockForRead() { AcquireSRWLockShared(&m_pImpl->lock); }

void CReadWriteLockUtil::lockForWrite() {
  AcquireSRWLockExclusive(&m_pImpl->lock);
}

void CReadWriteLockUtil::unlockRead() { ReleaseSRWLockShared(&m_pImpl->lock); }

void CReadWriteLockUtil::unlockWrite() {
  ReleaseSRWLockExclusive(&m_pImpl->lock);
}

}  // namespace kvr
