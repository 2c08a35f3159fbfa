#include "kivorQuarn/QuarnApiWrapper.h"

#include <cstddef>
#include <mutex>

#include "common/Boundary.h"
#include "common/Log.h"
#include "engine/EngineBinding.h"
#include "kivorQuarn/host/kvrUtil.h"

// The header declares it with the export attribute.
template class CSingleton<CQuarnApiWrapper>;

// The engine library reads rule_base at fixed offsets.
static_assert(offsetof(rule_base, rule_type) == 0, "rule_base layout");
static_assert(sizeof(void*) != 4 || offsetof(rule_base, rule_text) == 4,
              "rule_base layout");
static_assert(sizeof(void*) != 4 || offsetof(rule_base, rule_len) == 8,
              "rule_base layout");
static_assert(sizeof(void*) != 4 || sizeof(rule_base) == 12,
              "rule_base layout");
static_assert(sizeof(ecv) == 8, "ecv header layout");

namespace {

const char kQuarnFolder[] = "quarn";
const char kQuarnLibrary[] = "quarn-user.dll";

// Loads and releases of the binding, one at a time: a host thread loads on
// demand under the manager's or the installer's mutex, and the rule tick
// loads on the timer thread without them. Recursive, since a load releases
// what an earlier attempt left. Never destroyed: the manager's end releases
// the binding while the process's statics are torn down. Taken after the
// manager's and the installer's mutexes, or alone (docs/design.md); only the
// agent's loader and logger are called inside it.
std::recursive_mutex& LoadMutex() {
  static std::recursive_mutex* const mutex = new std::recursive_mutex;
  return *mutex;
}

// The loaded flag is read without that lock: by every engine method and by
// IsLoaded, on host threads and on the timer thread, also while another
// thread loads. It is set last, with release order, once the entries are in
// place, and read with acquire order, so a reader that finds it set finds
// the entries too. The field stays a plain bool: the class's layout is the
// exported one.
bool LoadedFlag(const bool& flag) {
  return __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
}
void SetLoadedFlag(bool& flag, bool loaded) {
  __atomic_store_n(&flag, loaded, __ATOMIC_RELEASE);
}

template <typename Fn>
Fn Resolve(kvr::CLibLoader* loader, const char* name) {
  return reinterpret_cast<Fn>(loader->resolve(name));
}

}  // namespace

CQuarnApiWrapper::CQuarnApiWrapper() : m_pLoader(nullptr), m_bLoaded(false) {
  ResetApi();
}

CQuarnApiWrapper::~CQuarnApiWrapper() {
  // The host's RemoveInstance deletes it: nothing may leave a destructor.
  static CBoundary boundary("CQuarnApiWrapper::RemoveInstance failed", 3,
                            __FILE__, __LINE__);
  RunGuarded(boundary, [this] {
    UnloadModules();
    BoundaryTestPoint("CQuarnApiWrapper::RemoveInstance");
  });
}

bool CQuarnApiWrapper::LoadQuarn() {
  static CBoundary boundary("CQuarnApiWrapper::LoadQuarn failed", 3, __FILE__,
                            __LINE__);
  std::lock_guard<std::recursive_mutex> lock(LoadMutex());
  if (CallGuarded(boundary, false, [this] { return Load(); })) return true;
  // Nothing of a failed load is left behind: a half-made table and a held
  // library go too.
  Release();
  return false;
}

bool CQuarnApiWrapper::Load() {
  if (LoadedFlag(m_bLoaded)) return true;
  Release();

  std::string path;
  GetQuarnMasterModule(path);
  if (!kvr::CFileUtil::IsFile(path)) {
    QUARN_LOG(2, "init quarn error, can not find module: %s", path.c_str());
  } else {
    m_pLoader = new kvr::CLibLoader(path.c_str());
    if (!m_pLoader->load()) {
      QUARN_LOG(2, "load %s error: %s", path.c_str(), m_pLoader->error());
    } else {
      BoundaryTestPoint("CQuarnApiWrapper::LoadQuarn");
      SetLoadedFlag(m_bLoaded, InitializeApi());
    }
  }

  if (!LoadedFlag(m_bLoaded)) Release();
  return LoadedFlag(m_bLoaded);
}

bool CQuarnApiWrapper::IsLoaded() { return LoadedFlag(m_bLoaded); }

void CQuarnApiWrapper::Release() {
  static CBoundary boundary("CQuarnApiWrapper::Release failed", 3, __FILE__,
                            __LINE__);
  std::lock_guard<std::recursive_mutex> lock(LoadMutex());
  // The flag drops before the library goes, so nothing calls into it after.
  ResetApi();
  RunGuarded(boundary, [this] {
    BoundaryTestPoint("CQuarnApiWrapper::Release");
    UnloadModules();
  });
}

bool CQuarnApiWrapper::InitializeApi() {
  // No test reaches this refusal, and none can: the one caller, Load, comes
  // here only once the loader it has just made answered load() with true,
  // under the load lock, and no other code holds that loader to let the
  // library go in between (Release takes the same lock). It stays so that
  // the table is never resolved through a loader that holds no library.
  if (m_pLoader == nullptr || !m_pLoader->isload()) {
    QUARN_WRITE(3, "quarn api init ,module is no load");
    return false;
  }

  // All names are resolved before any is tested; the engine is usable only
  // with the complete table.
  m_pfnKmodIsInstall = Resolve<KmodIsInstallFn>(m_pLoader, "kmod_is_install");
  m_pfnInitDefenseMod =
      Resolve<InitDefenseModFn>(m_pLoader, "init_defense_mod");
  m_pfnUninitDefenseMod = Resolve<ModuleFn>(m_pLoader, "uninit_defense_mod");
  m_pfnHandleModuleStatus =
      Resolve<ModuleStatusFn>(m_pLoader, "handle_module_status");
  m_pfnStartDefenseEngine = Resolve<VoidFn>(m_pLoader, "start_defense_engine");
  m_pfnStopDefenseEngine = Resolve<VoidFn>(m_pLoader, "stop_defense_engine");
  m_pfnSetQuarnTimeout = Resolve<IntFn>(m_pLoader, "set_quarn_timeout");
  m_pfnGetQuarnTimeout = Resolve<VoidFn>(m_pLoader, "get_quarn_timeout");
  m_pfnGetGuestmodList = Resolve<VoidFn>(m_pLoader, "get_guestmod_list");
  m_pfnTickOffEngine = Resolve<VoidFn>(m_pLoader, "tick_off_engine");
  m_pfnLoadRule = Resolve<LoadRuleFn>(m_pLoader, "load_rule");
  m_pfnFreeRule = Resolve<FreeRuleFn>(m_pLoader, "free_rule");
  m_pfnIsEngineDead = Resolve<VoidFn>(m_pLoader, "is_engine_dead");
  m_pfnProtectPorts = Resolve<ProtectPortsFn>(m_pLoader, "protect_ports");

  const bool complete =
      m_pfnKmodIsInstall && m_pfnInitDefenseMod && m_pfnUninitDefenseMod &&
      m_pfnHandleModuleStatus && m_pfnStartDefenseEngine &&
      m_pfnStopDefenseEngine && m_pfnSetQuarnTimeout && m_pfnGetQuarnTimeout &&
      m_pfnGetGuestmodList && m_pfnTickOffEngine && m_pfnLoadRule &&
      m_pfnFreeRule && m_pfnIsEngineDead && m_pfnProtectPorts;
  if (!complete) {
    QUARN_LOG(2, "resolve waf api error");
    return false;
  }
  return true;
}

void CQuarnApiWrapper::ResetApi() {
  // The flag first: a reader on another thread that still finds it set
  // must still find the entries.
  SetLoadedFlag(m_bLoaded, false);
  m_pfnKmodIsInstall = nullptr;
  m_pfnInitDefenseMod = nullptr;
  m_pfnUninitDefenseMod = nullptr;
  m_pfnHandleModuleStatus = nullptr;
  m_pfnStartDefenseEngine = nullptr;
  m_pfnStopDefenseEngine = nullptr;
  m_pfnSetQuarnTimeout = nullptr;
  m_pfnGetQuarnTimeout = nullptr;
  m_pfnGetGuestmodList = nullptr;
  m_pfnTickOffEngine = nullptr;
  m_pfnLoadRule = nullptr;
  m_pfnFreeRule = nullptr;
  m_pfnProtectPorts = nullptr;
  m_pfnIsEngineDead = nullptr;
}

void CQuarnApiWrapper::UnloadModules() {
  if (m_pLoader == nullptr) return;
  if (m_pLoader->isload()) m_pLoader->unload();
  delete m_pLoader;
  m_pLoader = nullptr;
}

void CQuarnApiWrapper::GetQuarnMasterModule(std::string& path) {
  kvr::CDirCom dir(kvr::CDirCom::currentAppPath());
  dir.cd(kQuarnFolder);  // when missing, the file test below decides
  path = dir.absoluteFilePath(kQuarnLibrary);
}

// The body of an engine method `name`: `call`, an expression answering the
// entry's result, behind a boundary of the method's own, with a test point
// before it.
#define KQ_GUARDED_ENGINE_CALL(name, call)                                    \
  static CBoundary boundary("CQuarnApiWrapper::" name " failed", 3, __FILE__, \
                            __LINE__);                                        \
  return CallGuarded(boundary, kCallFailed, [&] {                             \
    BoundaryTestPoint("CQuarnApiWrapper::" name);                             \
    return (call);                                                            \
  })

// Engine methods. Each answers kNotLoaded instead of calling through an
// entry that is not there: `entry` is called with `args` only while the
// loaded flag is set. `args` is the call's argument list with its own
// parentheses; more around it would make it an expression.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KQ_ENGINE_ENTRY_CALL(name, entry, args) \
  KQ_GUARDED_ENGINE_CALL(name, LoadedFlag(m_bLoaded) ? (entry)args : kNotLoaded)
// NOLINTEND(bugprone-macro-parentheses)

int CQuarnApiWrapper::kmod_is_install(char* module_name) {
  KQ_ENGINE_ENTRY_CALL("kmod_is_install", m_pfnKmodIsInstall, (module_name));
}

int CQuarnApiWrapper::init_defense_mod(char* driver_path, int module,
                                       QuarnEventCallback callback) {
  KQ_ENGINE_ENTRY_CALL("init_defense_mod", m_pfnInitDefenseMod,
                       (driver_path, module, callback));
}

int CQuarnApiWrapper::uninit_defense_mod(int module) {
  KQ_ENGINE_ENTRY_CALL("uninit_defense_mod", m_pfnUninitDefenseMod, (module));
}

int CQuarnApiWrapper::is_mod_alive(int module) {
  KQ_GUARDED_ENGINE_CALL("is_mod_alive", handle_module_status(module, 0));
}

int CQuarnApiWrapper::handle_module_status(int module, int operation) {
  KQ_ENGINE_ENTRY_CALL("handle_module_status", m_pfnHandleModuleStatus,
                       (module, operation));
}

int CQuarnApiWrapper::enabled_defense_engine(int module) {
  KQ_GUARDED_ENGINE_CALL("enabled_defense_engine",
                         handle_module_status(module, 1));
}

int CQuarnApiWrapper::disabled_defense_engine(int module) {
  KQ_GUARDED_ENGINE_CALL("disabled_defense_engine",
                         handle_module_status(module, 2));
}

int CQuarnApiWrapper::set_quarn_timeout(int timeout) {
  KQ_ENGINE_ENTRY_CALL("set_quarn_timeout", m_pfnSetQuarnTimeout, (timeout));
}

int CQuarnApiWrapper::get_quarn_timeout() {
  KQ_ENGINE_ENTRY_CALL("get_quarn_timeout", m_pfnGetQuarnTimeout, ());
}

int CQuarnApiWrapper::get_guestmod_list() {
  KQ_ENGINE_ENTRY_CALL("get_guestmod_list", m_pfnGetGuestmodList, ());
}

int CQuarnApiWrapper::start_defense_engine() {
  KQ_ENGINE_ENTRY_CALL("start_defense_engine", m_pfnStartDefenseEngine, ());
}

int CQuarnApiWrapper::stop_defense_engine() {
  KQ_ENGINE_ENTRY_CALL("stop_defense_engine", m_pfnStopDefenseEngine, ());
}

int CQuarnApiWrapper::load_rule(int module, rule_base* rule) {
  KQ_ENGINE_ENTRY_CALL("load_rule", m_pfnLoadRule, (module, rule));
}

int CQuarnApiWrapper::free_rule(int module, int rule_type) {
  KQ_ENGINE_ENTRY_CALL("free_rule", m_pfnFreeRule, (module, rule_type));
}

int CQuarnApiWrapper::protect_ports(ecv* record) {
  KQ_ENGINE_ENTRY_CALL("protect_ports", m_pfnProtectPorts, (record));
}

int CQuarnApiWrapper::tick_off_engine() {
  KQ_ENGINE_ENTRY_CALL("tick_off_engine", m_pfnTickOffEngine, ());
}

int CQuarnApiWrapper::is_engine_dead() {
  KQ_ENGINE_ENTRY_CALL("is_engine_dead", m_pfnIsEngineDead, ());
}

#undef KQ_ENGINE_ENTRY_CALL
#undef KQ_GUARDED_ENGINE_CALL

EngineLoad LoadEngineUnlessBusy(CQuarnApiWrapper* engine) {
  std::unique_lock<std::recursive_mutex> lock(LoadMutex(), std::try_to_lock);
  if (!lock.owns_lock()) return EngineLoad::kBusy;
  return engine->LoadQuarn() ? EngineLoad::kLoaded : EngineLoad::kFailed;
}
