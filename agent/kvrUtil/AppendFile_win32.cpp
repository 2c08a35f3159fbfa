#include "kvrUtil/AppendFile.h"

#include <windows.h>

namespace kvr {
namespace os {

AppendFile* AppendFile::Open(const std::string& path) {
  // FILE_APPEND_DATA alone makes every write land at the current end, even
  // after someone else truncated the file. Sharing delete lets a reader
  // remove the file while it is open here; StillAtPath() then notices.
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return new AppendFile(path, h);
}

AppendFile::AppendFile(const std::string& path, void* handle)
    : m_path(path), m_handle(handle) {}

AppendFile::~AppendFile() { CloseHandle(static_cast<HANDLE>(m_handle)); }

bool AppendFile::Append(const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(m_handle), data, chunk, &written,
                   nullptr) ||
        written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool AppendFile::StillAtPath() const {
  if (GetFileAttributesA(m_path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return false;
  // A removed file may linger under its name, delete-pending, until its
  // last handle closes.
  FILE_STANDARD_INFO info;
  if (!GetFileInformationByHandleEx(static_cast<HANDLE>(m_handle),
                                    FileStandardInfo, &info, sizeof(info))) {
    return false;
  }
  return !info.DeletePending;
}

}  // namespace os
}  // namespace kvr
