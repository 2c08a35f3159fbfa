/*
 * Carries out the tests' operating system calls with the C library, /proc and the dynamic loader.
 * The functions keep no state of their own but share the process environment: what SetEnv changes
 * is what GetEnv reads and what a child of RunThisExecutable starts with. The two thread functions
 * do nothing, and Is64BitSystem answers from the environment alone.
 */
#include <dlfcn.h>
#include <langinfo.h>
#include <limits.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tests/support/TestOs.h"

namespace kqtest {
namespace os {

// Tests change the environment, and read the locale, only while no other
// thread of theirs reads either.
bool GetEnv(const std::string& name, std::string* value) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr) return false;
  *value = v;
  return true;
}

void SetEnv(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);  // NOLINT(concurrency-mt-unsafe): above
  } else {
    setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): above
  }
}

int ProcessId() { return static_cast<int>(getpid()); }

std::string CurrentDir() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof(buf)) == nullptr) return ".";
  return buf;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the count; a failure gives an
  // empty path.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

int RunThisExecutable(const std::vector<std::string>& args) {
  const std::string path = ExecutablePath();
  // The pointers borrow from path and args, which outlive the spawn; the list must end in a null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(),
                  environ) != 0)
    return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  // Only the low 8 bits of an exit status come through: exit(256) reads as 0. A child killed by
  // signal 9 gives 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void* OpenLibrary(const std::string& path) {
  // RTLD_NOW makes a function that cannot be resolved fail the load here, not a later call.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void CloseLibrary(void* handle) { dlclose(handle); }

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

bool LibraryIsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);  // NOLOAD took a reference all the same
  return true;
}

void* OpenThread(unsigned long /*id*/) { return nullptr; }

void AwaitThread(void* /*thread*/) {}

std::string LocalCodePage() {
  const char* codeset = nl_langinfo(CODESET);  // NOLINT(concurrency-mt-unsafe)
  if (codeset == nullptr) return "";
  if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0)
    return "utf8";
  if (strcasecmp(codeset, "ANSI_X3.4-1968") == 0 ||
      strcasecmp(codeset, "ASCII") == 0) {
    return "ascii";
  }
  return codeset;
}

// The stand-in's answer: KIVOR_SIM_X64=0 makes the system 32-bit.
bool Is64BitSystem() {
  // Only the exact text "0" counts; unset or any other value means 64-bit.
  std::string value;
  return !(GetEnv("KIVOR_SIM_X64", &value) && value == "0");
}

}  // namespace os
}  // namespace kqtest
