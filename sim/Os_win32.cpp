// Windows side of the OS layer.
//
// A DLL's static destructors run under the loader lock, and a thread needs
// that lock to end: a destructor that joins its thread deadlocks. What the
// destructor needs is weaker: that the thread runs no more code of this DLL
// once the destructor returns and the loader unmaps it. The thread therefore
// ends its function holding a mutex that the C++ runtime releases (and a
// condition variable that it signals) only at thread exit, after the
// thread's function object, all of it code of this DLL, has been destroyed;
// that hand-over runs in the runtime's own DLLs before the thread asks the
// loader for its lock. Join() waits for it and detaches the thread.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "Os.h"

namespace quarnsim {

namespace {

std::atomic<bool> g_process_exiting(false);

}  // namespace

bool IsRegularFile(const char* path) {
  if (path == nullptr) return false;
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ProcessIsExiting() { return g_process_exiting.load(); }

// Never freed: the runtime unlocks `mu` and signals `cv` at the thread's
// exit, which may come after the DLL (and Join) are gone.
struct LibraryThread::Impl {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;  // the thread runs its function
  bool left = false;     // the thread's function has returned
  DWORD os_id = 0;       // set before `started`
  std::thread thread;
};

LibraryThread::LibraryThread(std::function<void()> body) : m_impl(new Impl) {
  Impl* impl = m_impl;
  m_impl->thread = std::thread([impl, body = std::move(body)]() {
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->os_id = GetCurrentThreadId();
      impl->started = true;
    }
    impl->cv.notify_all();
    body();
    std::unique_lock<std::mutex> lock(impl->mu);
    impl->left = true;
    std::notify_all_at_thread_exit(impl->cv, std::move(lock));
  });
  m_id = m_impl->thread.get_id();
  // A new thread takes the loader lock before it runs anything (to attach
  // the DLLs). Were the DLL unloaded before that, Join would wait under the
  // loader lock for a thread that waits for the loader lock.
  std::unique_lock<std::mutex> lock(m_impl->mu);
  m_impl->cv.wait(lock, [impl] { return impl->started; });
}

LibraryThread::~LibraryThread() { Join(); }

unsigned long LibraryThread::os_id() const {
  std::lock_guard<std::mutex> lock(m_impl->mu);
  return m_impl->os_id;
}

void LibraryThread::Join() {
  // At process exit the thread has been killed, perhaps holding `mu`.
  if (ProcessIsExiting() || !m_impl->thread.joinable()) return;
  if (std::this_thread::get_id() != m_id) {
    std::unique_lock<std::mutex> lock(m_impl->mu);
    m_impl->cv.wait(lock, [this] { return m_impl->left; });
  }
  m_impl->thread.detach();
}

}  // namespace quarnsim

// The C runtime calls this before it runs the DLL's static destructors. A
// non-null `reserved` on detach means the process ends rather than unloads
// the DLL: the other threads have been killed already.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    quarnsim::g_process_exiting.store(true);
  }
  return TRUE;
}
