// A host whose module ends while a call out of the module hangs on another
// thread, longer than the module's end waits for it. The process must end
// with status 0: without a crash, and with the call that hung returning
// into code that is still there.
//
//   kq_hung_call_host CALL ENDING
//   kq_hung_call_host ENDING      every CALL at once, each in a process of
//                                 its own: its status is the first failure
//
// CALL, the call that hangs (kHangMs, beyond the end's 5 s wait):
//   engine-dead   the engine's is_engine_dead, in a status tick
//   tick-off      the engine's tick_off_engine, in a status tick that finds
//                 the engine dead
//   hit-send      the network send of a full batch of rule hits, inside
//                 OnEngineEvent on the engine's thread
//   tick-send     the network send of a status tick's message
//   error-code    the host's error-code function, reached from a rule tick
//                 that cannot load the engine library
// ENDING:
//   exit          main returns. Natively exit() then destroys the module's
//                 statics while the call still hangs; a handler that runs
//                 after them waits until the call has come back and checks
//                 what the module's end logged. On Windows the process's
//                 other threads are killed before the module's end.
//   unload        the host unloads the module (the library that links it),
//                 which keeps itself loaded; the host then waits until the
//                 call has come back, and finds the module and the engine
//                 still loaded.
#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/host/UnloadFixture.h"
#include "tests/support/TestOs.h"

namespace {

namespace os = kqtest::os;
using Clock = std::chrono::steady_clock;

// Beyond the module end's wait of 5 s for the ticks, and of 5 s for the
// events.
const int kHangMs = 7000;

enum class Call { kEngineDead, kTickOff, kHitSend, kTickSend, kErrorCode };
enum class Ending { kExit, kUnload };

struct Run {
  Call call;
  Ending ending;
  std::string logPath;
  std::string enginePath;
  Clock::time_point hungUntil;
  bool hung = false;  // the call hangs and the ending has begun
};
Run g_run;

int Fail(const std::string& what) {
  std::fprintf(stderr, "kq_hung_call_host: %s\n", what.c_str());
  return 1;
}

const struct {
  const char* name;
  Call call;
} kCalls[] = {{"engine-dead", Call::kEngineDead},
              {"tick-off", Call::kTickOff},
              {"hit-send", Call::kHitSend},
              {"tick-send", Call::kTickSend},
              {"error-code", Call::kErrorCode}};

bool ParseCall(const std::string& text, Call* call) {
  for (const auto& known : kCalls) {
    if (text == known.name) {
      *call = known.call;
      return true;
    }
  }
  return false;
}

bool HangsInEngine(Call call) {
  return call == Call::kEngineDead || call == Call::kTickOff;
}

std::atomic<bool> g_bErrorCodeEntered{false};

// The host's error-code function: the first report hangs.
bool HangingErrorCode(const std::string& /*text*/) {
  if (!g_bErrorCodeEntered.exchange(true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kHangMs));
  }
  return true;
}

// The simulated engine's controls, through a reference of the host's own
// that is let go before the module ends, so that only the module's
// reference can keep the engine loaded.
class Engine {
 public:
  bool Open(const std::string& path) {
    m_handle = os::OpenLibrary(path);
    return m_handle != nullptr;
  }
  void Close() {
    if (m_handle != nullptr) os::CloseLibrary(m_handle);
    m_handle = nullptr;
  }
  template <typename Fn>
  Fn Find(const char* name) {
    return reinterpret_cast<Fn>(os::FindSymbol(m_handle, name));
  }

 private:
  void* m_handle = nullptr;
};

// Fires a timer on the agent's timer thread and waits there, on a thread of
// its own that outlives the host's main.
void FireInTheBackground(int id) {
  std::thread([id] { kvr::testing::FireTimer(id); }).detach();
}

// Waits, bounded, until `hung` says the call is inside its hang.
template <typename Hung>
bool AwaitHang(Hung hung) {
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
  while (!hung()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void SleepUntilTheCallCameBack() {
  std::this_thread::sleep_until(g_run.hungUntil + std::chrono::seconds(1));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// What the module's end must have logged after its wait ran out.
bool EndLogged(std::string* missing) {
  const std::string log = ReadFile(g_run.logPath);
  const bool eventInside = g_run.call == Call::kHitSend;
  const char* const waited =
      eventInside
          ? "module end: 1 engine event(s) still being handled after 5 s"
          : "module end: 1 timer tick(s) still running after 5 s";
  if (log.find(waited) == std::string::npos) {
    *missing = waited;
    return false;
  }
  const bool engineLoaded = g_run.call != Call::kErrorCode;
  const char* const kept = "module end: the engine library stays loaded";
  if (engineLoaded && log.find(kept) == std::string::npos) {
    *missing = kept;
    return false;
  }
  return true;
}

// Natively exit() runs this after the module's statics are gone (it was
// registered before the module made them), while the hung call still hangs.
// On Windows it runs before the libraries' ends, with the other threads
// alive; the process's end kills them before the module's end, which then
// waits for nothing.
#if defined(_WIN32)
const bool kHandlerRunsAfterTheModulesEnd = false;
#else
const bool kHandlerRunsAfterTheModulesEnd = true;
#endif

void AfterTheModulesEnd() {
  if (!kHandlerRunsAfterTheModulesEnd || !g_run.hung ||
      g_run.ending != Ending::kExit) {
    return;
  }
  std::string missing;
  if (!EndLogged(&missing)) {
    std::fprintf(stderr, "kq_hung_call_host: the end did not log \"%s\"\n",
                 missing.c_str());
    std::_Exit(3);
  }
  if (HangsInEngine(g_run.call) && !os::LibraryIsLoaded(g_run.enginePath)) {
    std::fprintf(stderr, "kq_hung_call_host: the engine went while hung\n");
    std::_Exit(4);
  }
  SleepUntilTheCallCameBack();
  // A call that came back into code that is gone has ended the process by
  // now; this one ends it as a success.
}

// This program once more, with `call` and `ending`; the child's exit status
// comes from Await.
class Child {
 public:
  bool Start(const std::string& call, const std::string& ending) {
    const std::string exe = os::ExecutablePath();
#if defined(_WIN32)
    std::string command = "\"" + exe + "\" " + call + " " + ending;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
      return false;
    }
    CloseHandle(process.hThread);
    m_process = process.hProcess;
    return true;
#else
    std::vector<std::string> args = {exe, call, ending};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return posix_spawn(&m_pid, exe.c_str(), nullptr, nullptr, argv.data(),
                       environ) == 0;
#endif
  }

  // The exit status, or -1 when the child did not end by itself.
  int Await() {
#if defined(_WIN32)
    WaitForSingleObject(m_process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(m_process, &status);
    CloseHandle(m_process);
    return static_cast<int>(status);
#else
    int status = 0;
    if (waitpid(m_pid, &status, 0) != m_pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
#endif
  }

 private:
#if defined(_WIN32)
  HANDLE m_process = nullptr;
#else
  pid_t m_pid = 0;
#endif
};

// Every call at once, since each run waits out a hang: the table costs one
// hang, not five.
int RunEveryCall(const std::string& ending) {
  Child children[sizeof(kCalls) / sizeof(kCalls[0])];
  int failed = 0;
  for (size_t i = 0; i < sizeof(kCalls) / sizeof(kCalls[0]); ++i) {
    if (!children[i].Start(kCalls[i].name, ending))
      return Fail(std::string("cannot start the run of ") + kCalls[i].name);
  }
  for (size_t i = 0; i < sizeof(kCalls) / sizeof(kCalls[0]); ++i) {
    const int status = children[i].Await();
    std::fprintf(stderr, "kq_hung_call_host: %s %s: %s (status %d)\n",
                 kCalls[i].name, ending.c_str(),
                 status == 0 ? "passed" : "FAILED", status);
    if (status != 0) ++failed;
  }
  return failed == 0 ? 0 : 1;
}

bool IsEnding(const std::string& text) {
  return text == "exit" || text == "unload";
}

int Main(int argc, char** argv) {
  if (argc == 2 && IsEnding(argv[1])) return RunEveryCall(argv[1]);
  if (argc != 3 || !ParseCall(argv[1], &g_run.call) || !IsEnding(argv[2])) {
    std::fprintf(stderr,
                 "usage: kq_hung_call_host "
                 "[engine-dead|tick-off|hit-send|tick-send|error-code] "
                 "exit|unload\n");
    return 2;
  }
  g_run.ending =
      std::string(argv[2]) == "exit" ? Ending::kExit : Ending::kUnload;
  const std::string name = std::string(argv[1]) + "-" + argv[2];
  g_run.logPath = os::CurrentDir() + "/hung-" + name + ".log";
  std::remove(g_run.logPath.c_str());
  os::SetEnv("KVR_LOG_FILE", g_run.logPath.c_str());
  g_run.enginePath = os::ExecutableDir() + "/" + kEngineFile;
#if !defined(_WIN32)
  os::SetEnv("KIVOR_SIM_WINVER", "6.1");  // a supported Windows to play
#endif
  if (g_run.call == Call::kErrorCode) {
    // An application directory without the engine library: the rule tick
    // reports "load quarn error".
    os::SetEnv("KVR_APP_DIR", os::CurrentDir().c_str());
  }
  std::atexit(&AfterTheModulesEnd);

  // The engine's library is loaded before the module: natively its statics
  // then go after the module's at exit, so that the module's end, not the
  // engine's own, meets the call that hangs.
  Engine engine;
  if (g_run.call != Call::kErrorCode && !engine.Open(g_run.enginePath))
    return Fail("cannot load the engine");

  void* fixture =
      os::OpenLibrary(os::ExecutableDir() + "/" + kUnloadFixtureFile);
  if (fixture == nullptr) return Fail("cannot load the fixture");
  auto start = reinterpret_cast<KqUnloadFixtureStartFn>(
      os::FindSymbol(fixture, "KqUnloadFixtureStart"));
  auto startTimers = reinterpret_cast<KqUnloadFixtureStartTimersFn>(
      os::FindSymbol(fixture, "KqUnloadFixtureStartTimers"));
  auto timer = reinterpret_cast<KqUnloadFixtureTimerFn>(
      os::FindSymbol(fixture, "KqUnloadFixtureTimer"));
  auto setErrorCode = reinterpret_cast<KqUnloadFixtureSetErrorCodeFn>(
      os::FindSymbol(fixture, "KqUnloadFixtureSetErrorCode"));
  if (start == nullptr || startTimers == nullptr || timer == nullptr ||
      setErrorCode == nullptr) {
    return Fail("the fixture lacks an entry");
  }
  setErrorCode(&HangingErrorCode);

  if (g_run.call == Call::kErrorCode) {
    startTimers();
  } else if (start() != 1) {
    return Fail("the engine did not start");
  }
  const int ruleTimer = timer(0);
  const int statusTimer = timer(1);

  bool hung = false;
  switch (g_run.call) {
    case Call::kEngineDead:
    case Call::kTickOff: {
      auto hang = engine.Find<void (*)(const char*, int)>("quarn_sim_hang");
      auto kill = engine.Find<void (*)()>("quarn_sim_kill");
      auto hanging = engine.Find<int (*)()>("quarn_sim_hanging_calls");
      if (hang == nullptr || kill == nullptr || hanging == nullptr)
        return Fail("the engine lacks a control");
      if (g_run.call == Call::kTickOff) kill();
      hang(g_run.call == Call::kTickOff ? "tick_off_engine" : "is_engine_dead",
           kHangMs);
      FireInTheBackground(statusTimer);
      hung = AwaitHang([hanging] { return hanging() > 0; });
      break;
    }
    case Call::kHitSend:
    case Call::kTickSend: {
      auto emitHit =
          engine
              .Find<int (*)(unsigned, unsigned, unsigned short, unsigned short,
                            unsigned, const char*, const void*, int)>(
                  "quarn_sim_emit_rule_hit");
      auto kill = engine.Find<void (*)()>("quarn_sim_kill");
      if (emitHit == nullptr || kill == nullptr)
        return Fail("the engine lacks a control");
      os::SetEnv("KIVOR_NET_DELAY_MS", std::to_string(kHangMs).c_str());
      if (g_run.call == Call::kHitSend) {
        // A full batch (4 by default) goes out on the engine's thread.
        for (int i = 0; i < 4; ++i)
          emitHit(0xC0A8010A, 0x0A000005, 51000, 80, 1, "100001", "GET /x", 6);
      } else {
        kill();  // a change of liveness: the tick sends its message
        FireInTheBackground(statusTimer);
      }
      // The send has no sign of its own: the way to it is short.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      hung = true;
      break;
    }
    case Call::kErrorCode:
      FireInTheBackground(ruleTimer);
      hung = AwaitHang([] { return g_bErrorCodeEntered.load(); });
      break;
  }
  if (!hung) return Fail("the call did not hang");
  g_run.hungUntil = Clock::now() + std::chrono::milliseconds(kHangMs);
  g_run.hung = true;
  engine.Close();

  if (g_run.ending == Ending::kExit) return 0;

  const Clock::time_point unloadStart = Clock::now();
  os::CloseLibrary(fixture);
  const auto unloadTook = Clock::now() - unloadStart;
  // Well short of the end's own wait: a module that ended here would have
  // waited 5 s for the hung call.
  if (unloadTook > std::chrono::seconds(4))
    return Fail("the unload waited for the hung call");
  SleepUntilTheCallCameBack();
  if (!os::LibraryIsLoaded(os::ExecutableDir() + "/" + kModuleFile))
    return Fail("the module went with the host's unload");
  if (g_run.call != Call::kErrorCode && !os::LibraryIsLoaded(g_run.enginePath))
    return Fail("the engine went with the host's unload");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
