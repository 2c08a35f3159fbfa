// A file that is only ever appended to, one whole record per write.
//
// The logger keeps one open for as long as its path stays configured. A test
// may remove or truncate the file in between; appends always land at the
// current end, and StillAtPath() tells the owner when the name no longer
// leads to this file, so that the next record starts a fresh one instead of
// vanishing into an unlinked file.
#ifndef KIVORQUARN_AGENT_KVRUTIL_APPENDFILE_H_
#define KIVORQUARN_AGENT_KVRUTIL_APPENDFILE_H_

#include <cstddef>
#include <string>

namespace kvr {
namespace os {

class AppendFile {
 public:
  // Opens (creating it when missing) the file at `path` in binary append
  // mode; null when it cannot be opened.
  static AppendFile* Open(const std::string& path);
  ~AppendFile();

  // Writes all of `data` with one system call; false when that failed.
  bool Append(const char* data, size_t size);
  // False once the file was removed (or replaced) under its name.
  bool StillAtPath() const;

 private:
  AppendFile(const std::string& path, void* handle);
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  std::string m_path;
  void* m_handle;  // the OS's handle (POSIX: the descriptor, cast)
};

}  // namespace os
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_APPENDFILE_H_
