// A host whose own threads deliver engine events straight into the module's
// callback, as an engine's threads do, so that they hold the module's
// per-thread state. The process must end with status 0.
//
//   kq_thread_exit_host unload   the host unloads the module while the
//                                threads live on; they end afterwards. The
//                                module, which handed the engine its
//                                callback, stays loaded, and the threads'
//                                ends run fine
//   kq_thread_exit_host churn    many threads each deliver and end while the
//                                module is loaded; what a thread takes must
//                                go with it: the heap may not grow with the
//                                number of threads
//   kq_thread_exit_host end      (Windows) a child process of the host ends
//                                while threads are inside the callback, one
//                                of them held there; the end has them killed
//                                first and may not wait for them
//
// No test framework: the host links nothing but the C++ runtime, so that
// what stays loaded after the unload is what the host itself holds. Its
// win32 twin links the C++ runtime statically and imports only the thread
// library: the module's runtime libraries then stay only as long as they
// keep themselves loaded.
#include <malloc.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/engine_event.h"
#include "tests/host/UnloadFixture.h"
#include "tests/support/RuleHits.h"
#include "tests/support/TestOs.h"

namespace {

namespace os = kqtest::os;

typedef int (*EventCallback)(void*);
typedef void* (*SimCallbackFn)(void);

int Fail(const std::string& what) {
  std::fprintf(stderr, "kq_thread_exit_host: %s\n", what.c_str());
  return 1;
}

// One rule hit and one log line: the hit reaches the receipt time, both the
// callback's event depth.
void Deliver(EventCallback callback, int n) {
  quarnsim::EventRecord record = quarnsim::MakeRuleHitEvent(
      kqtest::HitWithId("100001", "GET /" + std::to_string(n)));
  callback(record.data());
  record = quarnsim::MakeLogEvent("engine line");
  callback(record.data());
}

// A thread of the host's own, as an engine's would be: on Windows a plain
// system thread, which the C++ runtime's thread library has not made.
class HostThread {
 public:
  explicit HostThread(std::function<void()> body) : m_body(std::move(body)) {
#if defined(_WIN32)
    m_handle = CreateThread(nullptr, 0, &HostThread::Run, this, 0, nullptr);
#else
    m_thread = std::thread(m_body);
#endif
  }
  ~HostThread() { Join(); }
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  bool started() const {
#if defined(_WIN32)
    return m_handle != nullptr;
#else
    return true;
#endif
  }

  void Join() {
#if defined(_WIN32)
    if (m_handle == nullptr) return;
    WaitForSingleObject(m_handle, INFINITE);
    CloseHandle(m_handle);
    m_handle = nullptr;
#else
    if (m_thread.joinable()) m_thread.join();
#endif
  }

 private:
#if defined(_WIN32)
  static DWORD WINAPI Run(void* self) {
    static_cast<HostThread*>(self)->m_body();
    return 0;
  }
  HANDLE m_handle;
#else
  std::thread m_thread;
#endif
  std::function<void()> m_body;
};

// The module behind the unload fixture, started, with the engine's handle
// on the module's callback.
class LoadedModule {
 public:
  bool Load(std::string* error) {
    m_fixture = os::OpenLibrary(os::ExecutableDir() + "/" + kUnloadFixtureFile);
    if (m_fixture == nullptr) return Fail(error, "cannot load the fixture");
    auto start = reinterpret_cast<KqUnloadFixtureStartEngineFn>(
        os::FindSymbol(m_fixture, "KqUnloadFixtureStartEngine"));
    if (start == nullptr) return Fail(error, "no KqUnloadFixtureStartEngine");
    if (start() != 1) return Fail(error, "the engine did not start");
    // The engine library's reference of its own goes at once: the module's
    // keeps it loaded, and the unload takes it with the module.
    void* engine = os::OpenLibrary(os::ExecutableDir() + "/" + kEngineFile);
    if (engine == nullptr) return Fail(error, "cannot load the engine");
    auto simCallback = reinterpret_cast<SimCallbackFn>(
        os::FindSymbol(engine, "quarn_sim_callback"));
    if (simCallback != nullptr)
      m_callback = reinterpret_cast<EventCallback>(simCallback());
    os::CloseLibrary(engine);
    if (m_callback == nullptr) return Fail(error, "the engine has no callback");
    return true;
  }

  EventCallback callback() const { return m_callback; }

  void Unload() {
    os::CloseLibrary(m_fixture);
    m_fixture = nullptr;
    m_callback = nullptr;
  }

 private:
  static bool Fail(std::string* error, const char* what) {
    *error = what;
    return false;
  }

  void* m_fixture = nullptr;
  EventCallback m_callback = nullptr;
};

// Threads that deliver, then wait until the module is gone, then end.
int UnloadWhileThreadsLive() {
  LoadedModule module;
  std::string error;
  if (!module.Load(&error)) return Fail(error);
  const EventCallback callback = module.callback();

  const int kThreads = 4;
  std::mutex mu;
  std::condition_variable cv;
  int delivered = 0;
  bool unloaded = false;
  auto releaseThreads = [&] {
    std::lock_guard<std::mutex> lock(mu);
    unloaded = true;
    cv.notify_all();
  };
  std::vector<std::unique_ptr<HostThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(new HostThread([&, i] {
      Deliver(callback, i);
      std::unique_lock<std::mutex> lock(mu);
      ++delivered;
      cv.notify_all();
      cv.wait(lock, [&] { return unloaded; });
    }));
    if (!threads.back()->started()) {
      releaseThreads();
      return Fail("cannot start a thread");
    }
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return delivered == kThreads; });
  }
  module.Unload();
#if defined(_WIN32)
  const bool stillLoaded =
      os::LibraryIsLoaded(os::ExecutableDir() + "/" + kModuleFile);
#else
  const bool stillLoaded = true;  // elsewhere it may stay mapped anyway
#endif
  releaseThreads();
  for (auto& thread : threads) thread->Join();
  // The engine may still call the callback it was given: the module keeps
  // itself loaded once it has handed it out.
  if (!stillLoaded) return Fail("the module went with the host's unload");
  // Its callback still answers, on a thread of the host's.
  HostThread after([&] { Deliver(callback, kThreads); });
  if (!after.started()) return Fail("cannot start a thread");
  after.Join();
  return 0;
}

// Bytes in use on the C runtime's heap (under the sanitizers, whatever
// their allocator tells; their own leak checks see the rest).
size_t HeapInUse() {
#if defined(_WIN32)
  size_t used = 0;
  _HEAPINFO entry;
  entry._pentry = nullptr;
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
#else
  return mallinfo2().uordblks;
#endif
}

// Threads that deliver and end one after another while the module stays.
int ThreadsEndWhileLoaded() {
  LoadedModule module;
  std::string error;
  if (!module.Load(&error)) return Fail(error);
  const EventCallback callback = module.callback();
  auto oneThread = [&](int n) {
    HostThread thread([&] { Deliver(callback, n); });
    if (!thread.started()) return false;
    thread.Join();
    return true;
  };

  // The first threads settle what is made once (the hit buffer's room, the
  // runtime's own tables).
  const int kWarmUp = 64;
  const int kThreads = 2000;
  for (int i = 0; i < kWarmUp; ++i)
    if (!oneThread(i)) return Fail("cannot start a thread");
  const size_t before = HeapInUse();
  for (int i = 0; i < kThreads; ++i)
    if (!oneThread(i)) return Fail("cannot start a thread");
  const size_t after = HeapInUse();
  // A thread's state kept after its end would be some tens of bytes a
  // thread; the buffered hits of one batch come and go.
  const size_t kLimit = size_t{16} * 1024;
  if (after > before + kLimit) {
    return Fail("the heap grew by " + std::to_string(after - before) +
                " bytes over " + std::to_string(kThreads) + " threads");
  }
  module.Unload();
  return 0;
}

#if defined(_WIN32)
// The text that begins the engine line the held thread writes.
const char kHeldLineMark[] = "kq-held-at-the-end";

// The process ends while threads are inside the module's callback, one of
// them for good: it writes an engine line of a megabyte to standard error,
// a pipe that the parent stops reading once the line has begun. The others
// deliver rule hits until they are killed; they take no part in the log, so
// that the held line gets its turn. The parent's byte on standard input
// ends the process. It ends through ExitProcess only: the threads are never
// joined, and a return from main would flush the standard streams that the
// held thread holds.
int EndWhileInsideTheCallback() {
  os::SetEnv("KVR_LOG_FILE", nullptr);   // the log goes to standard error
  os::SetEnv("KVR_LOG_LEVEL", "4");      // with the engine's lines
  os::SetEnv("KIVOR_NET_OUT", nullptr);  // the hits' batches go nowhere
  LoadedModule module;
  std::string error;
  if (!module.Load(&error)) return Fail(error);
  const EventCallback callback = module.callback();

  quarnsim::EventRecord held = quarnsim::MakeLogEvent(
      std::string(kHeldLineMark) + std::string(size_t{1} << 20, 'x'));
  quarnsim::EventRecord hitRecord =
      quarnsim::MakeRuleHitEvent(kqtest::HitWithId("100001", "GET /"));
  std::vector<std::unique_ptr<HostThread>> threads;
  threads.emplace_back(
      new HostThread([&held, callback] { callback(held.data()); }));
  for (int i = 0; i < 3; ++i) {
    // Each its own copy: the module reads a record while others write none.
    threads.emplace_back(new HostThread([hitRecord, callback]() mutable {
      for (;;) callback(hitRecord.data());
    }));
  }
  for (const auto& thread : threads) {
    if (!thread->started()) ExitProcess(3);
  }
  char word = 0;
  DWORD read = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &word, 1, &read, nullptr) ||
      read != 1) {
    ExitProcess(4);
  }
  ExitProcess(0);
}

// Runs EndWhileInsideTheCallback in a child process and lets it end once
// the held thread has begun its line. The end kills the threads before the
// module's static objects go: a module that then waited for its events in
// flight would wait for threads that are gone, until its wait gave up
// (after 5 s) or for ever. The end itself takes milliseconds; the limit
// leaves it a thousand times that.
int EndOfAChildWithAThreadInside() {
  const DWORD kEndLimitMs = 4000;
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  HANDLE inRead = nullptr;
  HANDLE inWrite = nullptr;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0) ||
      !CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    return Fail("cannot make the pipes");
  }
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = nul;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION child = {};
  std::string command = "\"" + os::ExecutablePath() + "\" end-child";
  for (char& c : command) {
    if (c == '/') c = '\\';
  }
  const BOOL created =
      CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &child);
  CloseHandle(errWrite);
  CloseHandle(inRead);
  CloseHandle(nul);
  if (!created) return Fail("cannot start the child");

  // Up to the mark and no further than one read past it: the rest of the
  // line keeps the thread inside the callback.
  std::string seen;
  char chunk[256];
  DWORD got = 0;
  while (seen.find(kHeldLineMark) == std::string::npos) {
    if (!ReadFile(errRead, chunk, sizeof(chunk), &got, nullptr) || got == 0) {
      WaitForSingleObject(child.hProcess, INFINITE);
      return Fail("the child ended before its line: " + seen);
    }
    seen.append(chunk, got);
    if (seen.size() > 4096) seen.erase(0, seen.size() - 4096);
  }
  DWORD written = 0;
  WriteFile(inWrite, "x", 1, &written, nullptr);
  const DWORD waited = WaitForSingleObject(child.hProcess, kEndLimitMs);
  if (waited == WAIT_TIMEOUT) TerminateProcess(child.hProcess, 99);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(errRead);
  CloseHandle(inWrite);
  if (waited == WAIT_TIMEOUT) {
    return Fail("the end waited for a thread that it had killed");
  }
  if (status != 0)
    return Fail("the child ended with " + std::to_string(status));
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
  // The version call's stand-in plays Windows 7.
  os::SetEnv("KIVOR_SIM_WINVER", "6.1");
#endif
  os::SetEnv("KVR_LOG_LEVEL", "1");  // the engine's lines, off the output
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "unload") return UnloadWhileThreadsLive();
  if (mode == "churn") return ThreadsEndWhileLoaded();
#if defined(_WIN32)
  if (mode == "end") return EndOfAChildWithAThreadInside();
  if (mode == "end-child") return EndWhileInsideTheCallback();
  std::fprintf(stderr, "usage: kq_thread_exit_host unload|churn|end\n");
#else
  std::fprintf(stderr, "usage: kq_thread_exit_host unload|churn\n");
#endif
  return 2;
}
