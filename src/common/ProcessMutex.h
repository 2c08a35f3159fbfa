// ProcessMutex<Tag>(): a process-wide mutex that is made on first use and
// never destroyed.
//
// Some locks guard state that other threads may still reach while the
// process's static objects are torn down: the engine may call back, a tick
// may run and take the timer-id lock, the manager's destructor runs at exit.
// A mutex with static storage would be destroyed among the statics
// and then used; one that is never destroyed cannot be (its memory goes
// with the process). Each lock names a tag type of its own and so gets a
// mutex of its own:
//
//   struct StatusLockTag;
//   kvr::CMutexUtil& StatusMutex() { return ProcessMutex<StatusLockTag>(); }
//
// The first call may come from any thread: the mutex is made exactly once.
#ifndef KIVORQUARN_COMMON_PROCESSMUTEX_H_
#define KIVORQUARN_COMMON_PROCESSMUTEX_H_

#include "kivorQuarn/host/kvrUtil.h"

template <typename Tag>
kvr::CMutexUtil& ProcessMutex() {
  static kvr::CMutexUtil* const mutex = new kvr::CMutexUtil;
  return *mutex;
}

#endif  // KIVORQUARN_COMMON_PROCESSMUTEX_H_
