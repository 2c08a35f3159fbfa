// The lock primitives over pthreads.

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

void CMutexUtil::lock() { pthread_mutex_lock(&m_pImpl->mutex); }

void CMutexUtil::unlock() { pthread_mutex_unlock(&m_pImpl->mutex); }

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

void CReadWriteLockUtil::lockForRead() {
  pthread_rwlock_rdlock(&m_pImpl->lock);
}

void CReadWriteLockUtil::lockForWrite() {
  pthread_rwlock_wrlock(&m_pImpl->lock);
}

void CReadWriteLockUtil::unlockRead() { pthread_rwlock_unlock(&m_pImpl->lock); }

void CReadWriteLockUtil::unlockWrite() {
  pthread_rwlock_unlock(&m_pImpl->lock);
}

}  // namespace kvr
