/*
 * Puts the process into a known state before each fuzz input and lets a harness read back what the
 * engine was asked to do. The engine is observed through function pointers resolved from its
 * library, while it is started and configured through the manager, so a check compares the
 * manager's effect with the engine's own account. Setup that does not succeed ends the process
 * through Check.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "common/OsVersion.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "settings/QuarnConfig.h"

namespace kqfuzz {

namespace {

const int kWafModule = 4;

BOOL Windows7(OSVERSIONINFOEXA* info) {
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  return 1;
}

// The cast checks nothing: Fn has to match the entry's real signature. The name is printed before
// Check because Check's message is the same for every entry.
template <typename Fn>
Fn Resolve(kvr::CLibLoader* loader, const char* name) {
  Fn fn = reinterpret_cast<Fn>(loader->resolve(name));
  if (fn == nullptr) std::fprintf(stderr, "missing %s\n", name);
  Check(fn != nullptr, "the simulated engine's control interface");
  return fn;
}

}  // namespace

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz harness: check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Once the constructor returns, no pointer here is null, since Resolve aborts on a missing entry;
// the methods below therefore call without testing.
struct Sim::Api {
  void (*clear_calls)();
  int (*drain)();
  int (*is_started)();
  int (*is_enabled)(int);
  int (*call_count)();
  int (*call_text)(int, char*, int);
  int (*call_data)(int, void*, int);
};

Sim::Sim() : m_api(new Api), m_loader(nullptr) {
  const std::string path =
      kvr::CToolUtil::GetApplicationDirPath() + "/quarn/quarn-user.dll";
  // Held for the process, as the module holds its own reference.
  m_loader = new kvr::CLibLoader(path.c_str());
  kvr::CLibLoader* loader = m_loader;
  // The result of load() only decides whether the loader's error is printed; isload() decides
  // whether to go on.
  if (!loader->load())
    std::fprintf(stderr, "%s: %s\n", path.c_str(), loader->error());
  Check(loader->isload(), "the simulated engine library loads");
  m_api->clear_calls = Resolve<void (*)()>(loader, "quarn_sim_clear_calls");
  m_api->drain = Resolve<int (*)()>(loader, "quarn_sim_drain");
  m_api->is_started = Resolve<int (*)()>(loader, "quarn_sim_is_started");
  m_api->is_enabled = Resolve<int (*)(int)>(loader, "quarn_sim_is_enabled");
  m_api->call_count = Resolve<int (*)()>(loader, "quarn_sim_call_count");
  m_api->call_text =
      Resolve<int (*)(int, char*, int)>(loader, "quarn_sim_call_text");
  m_api->call_data =
      Resolve<int (*)(int, void*, int)>(loader, "quarn_sim_call_data");
}

Sim& Sim::Get() {
  static Sim* sim = new Sim;
  return *sim;
}

void Sim::ClearCalls() { m_api->clear_calls(); }

void Sim::Drain() { m_api->drain(); }

bool Sim::IsStarted() { return m_api->is_started() != 0; }

bool Sim::IsEnabled(int module) { return m_api->is_enabled(module) != 0; }

int Sim::CallCount() { return m_api->call_count(); }

// The first call passes no buffer and only asks for the length. A 16-character text then gets a
// 17-byte buffer, the extra byte for the terminator, and is cut back to 16.
std::string Sim::CallText(int index) {
  const int len = m_api->call_text(index, nullptr, 0);
  if (len <= 0) return std::string();
  std::string text(static_cast<size_t>(len) + 1, '\0');
  m_api->call_text(index, text.data(), len + 1);
  text.resize(static_cast<size_t>(len));
  return text;
}

// Binary, so no terminator is added: a port record with two ports comes back as exactly 8 + 4 = 12
// bytes.
std::string Sim::CallData(int index) {
  const int len = m_api->call_data(index, nullptr, 0);
  if (len <= 0) return std::string();
  std::string data(static_cast<size_t>(len), '\0');
  m_api->call_data(index, data.data(), len);
  return data;
}

void PlayWindows7() { SetOsVersionSourceForTesting(&Windows7); }

void RestoreDefaultSettings() {
  CQuarnMgr::GetInstance();  // the manager makes the settings
  CQuarnConfig* config = CSingleton<CQuarnConfig>::GetInstance();
  Check(config != nullptr, "the manager made the settings");
  config->SetEnableQuarn(true);
  config->SetEnableWaf(true);
  config->SetRpWaf(true);
  config->SetWafPacketCount(CQuarnConfig::kDefaultWafPacketCount);
  config->SetDiagnostic(CQuarnConfig::kDefaultDiagnostic);
}

void EnsureEngineRunning() {
  RestoreDefaultSettings();
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  Sim& sim = Sim::Get();
  if (!sim.IsStarted() || !mgr->IsQuarnRunning()) {
    Check(mgr->StartQuarn() == 1, "the engine starts");
  }
  // OnConfig follows the stored WAF switch, which RestoreDefaultSettings has just turned on. Its
  // result is ignored because the check below asks the engine itself.
  if (!sim.IsEnabled(kWafModule)) {
    int result = 0;
    mgr->OnConfig(true, result);
  }
  Check(sim.IsStarted() && sim.IsEnabled(kWafModule),
        "the engine runs with the WAF module on");
}

void ForgetEngineCalls() {
  Sim& sim = Sim::Get();
  sim.Drain();
  sim.ClearCalls();
}

void BeginDocumentInput() {
  static const bool kWindows7 = [] {
    PlayWindows7();
    return true;
  }();
  (void)kWindows7;
  EnsureEngineRunning();
  // Comes last so that calls made while starting the engine are not counted as the input's; the
  // port harness expects exactly one.
  ForgetEngineCalls();
}

}  // namespace kqfuzz
