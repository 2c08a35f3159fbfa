#include "tests/support/SimEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "tests/support/TestOs.h"
#include "tests/support/TestSupport.h"

namespace kqtest {

namespace {

std::string LibraryPath() { return ModuleAppDir() + "/quarn/quarn-user.dll"; }

// The event threads of the engine libraries this process has had, each
// with its library's path, held until they have ended. On Windows the
// thread of an unloaded library ends only after the unload has returned
// (sim/quarn_sim.h). A process that ends meanwhile makes Windows kill the
// thread in the middle of its own end, and under Wine such a process now
// and then stops short of exiting until the wineserver kills it: the test,
// passed, then fails as "killed". So a thread is waited for once its
// library has gone: after an unload by a SimEngine, and at exit after the
// module's own unload (the manager's static destructor, in the test
// binaries that link the module's objects). The thread of a library still
// loaded is parked in a wait, which the process's end ends cleanly.
class EngineThreads {
 public:
  static EngineThreads& Get() {
    static EngineThreads* threads = new EngineThreads;  // used at exit
    return *threads;
  }

  void Note(unsigned long id, const std::string& path) {
    if (id == 0) return;
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_threads.count(id) != 0) return;
    void* thread = os::OpenThread(id);
    if (thread != nullptr) m_threads[id] = {path, thread};
  }

  // Waits for the threads whose library is not loaded any more.
  void AwaitUnloaded() {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if (os::LibraryIsLoaded(it->second.first)) {
        ++it;
        continue;
      }
      os::AwaitThread(it->second.second);
      it = m_threads.erase(it);
    }
  }

 private:
  std::mutex m_mu;
  std::map<unsigned long, std::pair<std::string, void*>> m_threads;
};

void AwaitUnloadedEngineThreads() { EngineThreads::Get().AwaitUnloaded(); }

// Registered before any test runs, so that it runs after the destructors of
// the statics that the tests make, the manager's among them.
const bool g_awaitAtExit = std::atexit(&AwaitUnloadedEngineThreads) == 0;

}  // namespace

struct SimEngine::Api {
  void (*reset)();
  void (*force_result)(const char*, int);
  void (*clear_forced)(const char*);
  int (*call_count)();
  void (*clear_calls)();
  int (*call_text)(int, char*, int);
  int (*call_data)(int, void*, int);
  void* (*callback)();
  int (*is_installed)(int);
  void (*set_installed)(int, int);
  int (*is_started)();
  int (*is_enabled)(int);
  int (*timeout)();
  void (*kill)();
  int (*inject)(const void*, int);
  int (*emit_log)(const char*, int);
  int (*emit_rule_hit)(unsigned int, unsigned int, unsigned short,
                       unsigned short, unsigned int, const char*, const void*,
                       int);
  int (*emit_diagnostic)(const int*, int);
  int (*drain)();
  void (*hold_events)(int);
  int (*event_result)(int);
  int (*traffic)(const char*, int, int*, char*, int);
  unsigned long (*event_thread)();
};

namespace {

// Resolves `name` into `fn`; false when it is missing.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(handle ? os::FindSymbol(handle, name) : nullptr);
  return *fn != nullptr;
}

}  // namespace

SimEngine::SimEngine()
    : m_handle(nullptr), m_api(new Api()), m_ok(false), m_path(LibraryPath()) {
  m_handle = os::OpenLibrary(m_path);
  bool ok = m_handle != nullptr;
  ok &= Resolve(m_handle, "quarn_sim_reset", &m_api->reset);
  ok &= Resolve(m_handle, "quarn_sim_force_result", &m_api->force_result);
  ok &= Resolve(m_handle, "quarn_sim_clear_forced", &m_api->clear_forced);
  ok &= Resolve(m_handle, "quarn_sim_call_count", &m_api->call_count);
  ok &= Resolve(m_handle, "quarn_sim_clear_calls", &m_api->clear_calls);
  ok &= Resolve(m_handle, "quarn_sim_call_text", &m_api->call_text);
  ok &= Resolve(m_handle, "quarn_sim_call_data", &m_api->call_data);
  ok &= Resolve(m_handle, "quarn_sim_callback", &m_api->callback);
  ok &= Resolve(m_handle, "quarn_sim_is_installed", &m_api->is_installed);
  ok &= Resolve(m_handle, "quarn_sim_set_installed", &m_api->set_installed);
  ok &= Resolve(m_handle, "quarn_sim_is_started", &m_api->is_started);
  ok &= Resolve(m_handle, "quarn_sim_is_enabled", &m_api->is_enabled);
  ok &= Resolve(m_handle, "quarn_sim_timeout", &m_api->timeout);
  ok &= Resolve(m_handle, "quarn_sim_kill", &m_api->kill);
  ok &= Resolve(m_handle, "quarn_sim_inject", &m_api->inject);
  ok &= Resolve(m_handle, "quarn_sim_emit_log", &m_api->emit_log);
  ok &= Resolve(m_handle, "quarn_sim_emit_rule_hit", &m_api->emit_rule_hit);
  ok &= Resolve(m_handle, "quarn_sim_emit_diagnostic", &m_api->emit_diagnostic);
  ok &= Resolve(m_handle, "quarn_sim_drain", &m_api->drain);
  ok &= Resolve(m_handle, "quarn_sim_hold_events", &m_api->hold_events);
  ok &= Resolve(m_handle, "quarn_sim_event_result", &m_api->event_result);
  ok &= Resolve(m_handle, "quarn_sim_traffic", &m_api->traffic);
  ok &= Resolve(m_handle, "quarn_sim_event_thread", &m_api->event_thread);
  if (!ok) *m_api = Api();  // all or nothing: no half-working helper
  m_ok = ok;
}

SimEngine::~SimEngine() {
  if (m_ok) EngineThreads::Get().Note(m_api->event_thread(), m_path);
  delete m_api;
  if (m_handle == nullptr) return;
  os::CloseLibrary(m_handle);
  AwaitUnloadedEngineThreads();
}

bool SimEngine::IsLoaded(const std::string& path) {
  return os::LibraryIsLoaded(path);
}

void* SimEngine::Symbol(const char* name) const {
  return m_handle ? os::FindSymbol(m_handle, name) : nullptr;
}

void SimEngine::Reset() {
  if (m_ok) m_api->reset();
}

void SimEngine::Force(const std::string& entry, int result) {
  if (m_ok) m_api->force_result(entry.c_str(), result);
}

void SimEngine::ClearForced(const char* entry) {
  if (m_ok) m_api->clear_forced(entry);
}

std::vector<std::string> SimEngine::Calls() const {
  std::vector<std::string> calls;
  if (!m_ok) return calls;
  const int count = m_api->call_count();
  for (int i = 0; i < count; ++i) {
    const int len = m_api->call_text(i, nullptr, 0);
    if (len < 0) break;  // reset meanwhile
    std::string text(static_cast<size_t>(len) + 1, '\0');
    m_api->call_text(i, text.data(), len + 1);
    text.resize(static_cast<size_t>(len));
    calls.push_back(text);
  }
  return calls;
}

void SimEngine::ClearCalls() {
  if (m_ok) m_api->clear_calls();
}

std::string SimEngine::CallData(int index) const {
  if (!m_ok) return std::string();
  const int len = m_api->call_data(index, nullptr, 0);
  if (len <= 0) return std::string();
  std::string data(static_cast<size_t>(len), '\0');
  m_api->call_data(index, data.data(), len);
  return data;
}

void* SimEngine::Callback() const { return m_ok ? m_api->callback() : nullptr; }

bool SimEngine::IsInstalled(int module) const {
  return m_ok && m_api->is_installed(module) != 0;
}

void SimEngine::SetInstalled(int module, bool installed) {
  if (m_ok) m_api->set_installed(module, installed ? 1 : 0);
}

bool SimEngine::IsStarted() const { return m_ok && m_api->is_started() != 0; }

bool SimEngine::IsEnabled(int module) const {
  return m_ok && m_api->is_enabled(module) != 0;
}

int SimEngine::Timeout() const { return m_ok ? m_api->timeout() : 0; }

void SimEngine::Kill() {
  if (m_ok) m_api->kill();
}

int SimEngine::Inject(const std::vector<unsigned char>& record) {
  return Inject(record.data(), static_cast<int>(record.size()));
}

int SimEngine::Inject(const void* record, int size) {
  return m_ok ? m_api->inject(record, size) : -1;
}

int SimEngine::EmitLog(const std::string& text) {
  return m_ok ? m_api->emit_log(text.data(), static_cast<int>(text.size()))
              : -1;
}

int SimEngine::EmitRuleHit(unsigned int sip, unsigned int dip,
                           unsigned short sport, unsigned short dport,
                           unsigned int action, const std::string& rule_id,
                           const std::string& payload) {
  return m_ok ? m_api->emit_rule_hit(sip, dip, sport, dport, action,
                                     rule_id.c_str(), payload.data(),
                                     static_cast<int>(payload.size()))
              : -1;
}

int SimEngine::EmitDiagnostic(const std::vector<int>& counters) {
  return m_ok ? m_api->emit_diagnostic(counters.data(),
                                       static_cast<int>(counters.size()))
              : -1;
}

int SimEngine::Drain() {
  if (!m_ok) return 0;
  // The thread exists once there are events; the module may be the one
  // that unloads the library, when this handle is gone.
  const int delivered = m_api->drain();
  EngineThreads::Get().Note(m_api->event_thread(), m_path);
  return delivered;
}

void SimEngine::HoldEvents(bool hold) {
  if (m_ok) m_api->hold_events(hold ? 1 : 0);
}

int SimEngine::EventResult(int ticket) const {
  return m_ok ? m_api->event_result(ticket) : -1000;
}

int SimEngine::Traffic(const std::string& text, int* line, std::string* error) {
  if (!m_ok) return -1;
  char why[256] = "";
  int bad_line = 0;
  const int hits = m_api->traffic(text.data(), static_cast<int>(text.size()),
                                  &bad_line, why, sizeof(why));
  if (line != nullptr) *line = bad_line;
  if (error != nullptr) *error = why;
  return hits;
}

namespace {

// Events still on their way when a test returns would be delivered while the
// process tears down its statics (on Windows the executable's statics go
// before the other threads are stopped). Every test binary that uses the
// simulated engine lets it deliver what it holds before the end.
class DrainEngineAtExit : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::string path = AppDir() + "/quarn/quarn-user.dll";
    if (!SimEngine::IsLoaded(path)) return;
    SimEngine engine;
    if (engine.ok()) engine.Drain();
  }
};

::testing::Environment* const g_drainEngineAtExit =
    ::testing::AddGlobalTestEnvironment(new DrainEngineAtExit);

}  // namespace

}  // namespace kqtest
