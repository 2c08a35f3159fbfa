// The little the simulated engine needs from the operating system: a file
// test, and a thread that the library's static destructors can stop before
// the library's code goes away.
#ifndef KIVORQUARN_SIM_OS_H_
#define KIVORQUARN_SIM_OS_H_

#include <functional>
#include <memory>
#include <thread>

namespace quarnsim {

// True when `path` names an existing regular file (not a directory).
bool IsRegularFile(const char* path);

// True while the process is ending with the library still loaded (as
// opposed to an unload). On Windows every other thread is gone by then,
// possibly in the middle of holding a lock: the library's destructors must
// neither wait for a thread nor take a lock. Always false on POSIX, where
// the other threads still run while exit() runs the destructors.
bool ProcessIsExiting();

// A thread of the library's own that runs `body` once.
//
// Join() returns when the thread runs no code of this library any more, so
// that the library may be unmapped right after. On POSIX that is a plain
// join. On Windows Join() is called from a static destructor under the
// loader lock, which an ending thread needs before it can end: joining
// would deadlock, so Join() waits until the thread has left the library's
// code and detaches it; the thread then ends once the loader lets it.
class LibraryThread {
 public:
  explicit LibraryThread(std::function<void()> body);
  // Joins unless Join() has been called; see ProcessIsExiting for the one
  // case where the thread is left alone.
  ~LibraryThread();

  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  // `body` must be about to return (or have returned), or this waits for it.
  void Join();
  std::thread::id id() const { return m_id; }
  // The operating system's id of the thread on Windows, where the thread
  // still ends after Join() has returned; 0 on POSIX, where Join() joins it.
  unsigned long os_id() const;

 private:
  struct Impl;
  Impl* m_impl;  // see the platform's source for who frees it
  std::thread::id m_id;
};

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_OS_H_
