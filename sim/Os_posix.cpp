// POSIX side of the OS layer: the destructors of a dlclose'd or exiting
// library may join their threads.
#include <sys/stat.h>

#include <utility>

#include "Os.h"

namespace quarnsim {

bool IsRegularFile(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool ProcessIsExiting() { return false; }

struct LibraryThread::Impl {
  std::thread thread;
};

LibraryThread::LibraryThread(std::function<void()> body) : m_impl(new Impl) {
  m_impl->thread = std::thread(std::move(body));
  m_id = m_impl->thread.get_id();
}

LibraryThread::~LibraryThread() {
  Join();
  delete m_impl;
}

unsigned long LibraryThread::os_id() const { return 0; }

void LibraryThread::Join() {
  if (!m_impl->thread.joinable()) return;
  if (std::this_thread::get_id() == m_id) {
    m_impl->thread.detach();  // a thread cannot wait for itself
  } else {
    m_impl->thread.join();
  }
}

}  // namespace quarnsim
