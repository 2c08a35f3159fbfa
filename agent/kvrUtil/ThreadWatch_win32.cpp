/*
 * Polls a real handle to the watched thread, which becomes signaled when that thread ends.
 */
#include "kvrUtil/ThreadWatch.h"

#include <windows.h>

namespace kvr {
namespace os {

void ThreadWatch::WatchCurrentThread() {
  HANDLE self = nullptr;
  // GetCurrentThread's pseudo-handle would mean whichever thread calls Gone, so a real one is
  // made.
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(),
                      GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0)) {
    m_handle.store(self);
  }
}

bool ThreadWatch::Gone() const {
  HANDLE h = static_cast<HANDLE>(m_handle.load());
  return h != nullptr && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

}  // namespace os
}  // namespace kvr
