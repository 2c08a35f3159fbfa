// The lock primitives and their guards over pthreads.

#include <pthread.h>

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {

struct CMutexUtil::Impl {
  pthread_mutex_t mutex;
};

CMutexUtil::CMutexUtil() : m_pImpl(new Impl) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_pImpl->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CMutexUtil::~CMutexUtil() {
  pthread_mutex_destroy(&m_pImpl->mutex);
  delete m_pImpl;
}

struct CReadWriteLockUtil::Impl {
  pthread_rwlock_t lock;
};

CReadWriteLockUtil::CReadWriteLockUtil() : m_pImpl(new Impl) {
  pthread_rwlock_init(&m_pImpl->lock, nullptr);
}

CReadWriteLockUtil::~CReadWriteLockUtil() {
  pthread_rwlock_destroy(&m_pImpl->lock);
  delete m_pImpl;
}

// The guards hold their lock for exactly their own lifetime; they are the
// only way to the primitives.

CMutexLockUtil::CMutexLockUtil(CMutexUtil* mutex) : m_pMutex(mutex) {
  pthread_mutex_lock(&m_pMutex->m_pImpl->mutex);
}

CMutexLockUtil::~CMutexLockUtil() {
  pthread_mutex_unlock(&m_pMutex->m_pImpl->mutex);
}

CReadLockUtil::CReadLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  pthread_rwlock_rdlock(&m_pLock->m_pImpl->lock);
}

CReadLockUtil::~CReadLockUtil() {
  pthread_rwlock_unlock(&m_pLock->m_pImpl->lock);
}

CWriteLockUtil::CWriteLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  pthread_rwlock_wrlock(&m_pLock->m_pImpl->lock);
}

CWriteLockUtil::~CWriteLockUtil() {
  pthread_rwlock_unlock(&m_pLock->m_pImpl->lock);
}

}  // namespace kvr
