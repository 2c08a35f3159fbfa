// Planted fault: a CMutexUtil that is not re-entrant. Its holder's second
// lock waits for the holder itself, for good. The read-write lock is sound.
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "kivorQuarn/host/kvrUtil.h"

namespace kvr {

// Builds the scoped locks on standard primitives held behind an Impl pointer. A CMutexLockUtil
// waits until held is false and sets it; its destructor clears it and wakes the waiters. The
// std::mutex guards only that flag and is free while the holder works. Read and write locks go
// straight to one std::shared_mutex.
struct CMutexUtil::Impl {
  std::mutex mutex;
  std::condition_variable freed;
  bool held = false;
};

CMutexUtil::CMutexUtil() : m_pImpl(new Impl) {}
CMutexUtil::~CMutexUtil() { delete m_pImpl; }

CMutexLockUtil::CMutexLockUtil(CMutexUtil* mutex) : m_pMutex(mutex) {
  CMutexUtil::Impl& impl = *m_pMutex->m_pImpl;
  std::unique_lock<std::mutex> lock(impl.mutex);
  // The wait tests held again after each wake-up, since another waiter may have taken it first.
  impl.freed.wait(lock, [&impl] { return !impl.held; });
  impl.held = true;
}

CMutexLockUtil::~CMutexLockUtil() {
  CMutexUtil::Impl& impl = *m_pMutex->m_pImpl;
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.held = false;
  impl.freed.notify_all();
}

struct CReadWriteLockUtil::Impl {
  std::shared_mutex lock;
};

CReadWriteLockUtil::CReadWriteLockUtil() : m_pImpl(new Impl) {}
CReadWriteLockUtil::~CReadWriteLockUtil() { delete m_pImpl; }

CReadLockUtil::CReadLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  m_pLock->m_pImpl->lock.lock_shared();
}
CReadLockUtil::~CReadLockUtil() { m_pLock->m_pImpl->lock.unlock_shared(); }

CWriteLockUtil::CWriteLockUtil(CReadWriteLockUtil* lock) : m_pLock(lock) {
  m_pLock->m_pImpl->lock.lock();
}
CWriteLockUtil::~CWriteLockUtil() { m_pLock->m_pImpl->lock.unlock(); }

}  // namespace kvr
