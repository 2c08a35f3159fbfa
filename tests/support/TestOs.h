// The operating system as the test support sees it: the few calls whose
// form differs between the targets, one file per target (TestOs_posix.cpp,
// TestOs_win32.cpp). Paths are '/'-separated on both.
#ifndef KIVORQUARN_TESTS_SUPPORT_TESTOS_H_
#define KIVORQUARN_TESTS_SUPPORT_TESTOS_H_

#include <string>
#include <vector>

namespace kqtest {
namespace os {

// False when the variable is not set.
bool GetEnv(const std::string& name, std::string* value);
// Sets (value non-null) or removes (null) a variable where the agent
// libraries of the target read it.
void SetEnv(const char* name, const char* value);
int ProcessId();
std::string CurrentDir();
std::string ExecutablePath();
// The folder of ExecutablePath(), the tests' application directory.
inline std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Runs this executable once more with `args` and the environment as it is
// now, and waits for it to end: its exit status (a signal's number plus 128
// natively), or -1 when it could not be started.
int RunThisExecutable(const std::vector<std::string>& args);

// Shared libraries, by path; null or false on failure.
void* OpenLibrary(const std::string& path);
void CloseLibrary(void* handle);
void* FindSymbol(void* handle, const char* name);
// Whether the file at `path` is loaded in this process; loads nothing.
bool LibraryIsLoaded(const std::string& path);

// A thread of this process by the operating system's id, held so that it
// can be waited for even after it has ended; null for 0 (and always on
// POSIX, where no test needs to wait for a thread it did not start).
void* OpenThread(unsigned long id);
// Waits until the thread has ended, then lets it go.
void AwaitThread(void* thread);

// The local code page that CStringUtil::s2s_utf8 converts from, named as
// "cp<number>" on Windows and by its character set on POSIX ("ascii" for
// the C locale's, "utf8").
std::string LocalCodePage();
// Whether the system is 64-bit, asked the target's own way.
bool Is64BitSystem();

}  // namespace os
}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SUPPORT_TESTOS_H_
