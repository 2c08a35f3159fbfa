#include "kvrUtil/AppendFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr {
namespace os {

namespace {

int Fd(void* handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

AppendFile* AppendFile::Open(const std::string& path) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // The descriptor travels in the class's platform-neutral handle and
  // is only ever turned back into an int; no pointer is made of it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
  return new AppendFile(path, handle);
}

AppendFile::AppendFile(const std::string& path, void* handle)
    : m_path(path), m_handle(handle) {}

AppendFile::~AppendFile() { ::close(Fd(m_handle)); }

bool AppendFile::Append(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(Fd(m_handle), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool AppendFile::StillAtPath() const {
  struct stat byName;
  struct stat byHandle;
  if (::stat(m_path.c_str(), &byName) != 0) return false;
  if (::fstat(Fd(m_handle), &byHandle) != 0) return false;
  return byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino;
}

}  // namespace os
}  // namespace kvr
