// Tells whether a thread has ended without joining it.
//
// Windows ends every other thread of a process abruptly when it exits, before
// the static destructors of its DLLs run. A destructor that waits for work on
// such a thread asks here whether that thread still exists at all.
#ifndef KIVORQUARN_AGENT_KVRUTIL_THREADWATCH_H_
#define KIVORQUARN_AGENT_KVRUTIL_THREADWATCH_H_

#include <atomic>

namespace kvr {
namespace os {

class ThreadWatch {
 public:
  ThreadWatch() : m_handle(nullptr) {}
  ThreadWatch(const ThreadWatch&) = delete;
  ThreadWatch& operator=(const ThreadWatch&) = delete;

  // Called once, on the thread to watch.
  void WatchCurrentThread();
  // True once the watched thread no longer exists. Always false on systems
  // that keep threads running until the process is gone.
  bool Gone() const;

 private:
  std::atomic<void*> m_handle;  // never closed: the watch lives to the end
};

}  // namespace os
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_THREADWATCH_H_
