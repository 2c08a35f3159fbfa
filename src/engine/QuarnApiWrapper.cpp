#include "kivorQuarn/QuarnApiWrapper.h"

#include <cstddef>

#include "common/Boundary.h"
#include "common/Log.h"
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
  if (CallGuarded(boundary, false, [this] { return Load(); })) return true;
  // Nothing of a failed load is left behind: a half-made table and a held
  // library go too.
  Release();
  return false;
}

bool CQuarnApiWrapper::Load() {
  if (m_bLoaded) return true;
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
      m_bLoaded = InitializeApi();
    }
  }

  if (!m_bLoaded) Release();
  return m_bLoaded;
}

bool CQuarnApiWrapper::IsLoaded() { return m_bLoaded; }

void CQuarnApiWrapper::Release() {
  static CBoundary boundary("CQuarnApiWrapper::Release failed", 3, __FILE__,
                            __LINE__);
  // The flag drops before the library goes, so nothing calls into it after.
  ResetApi();
  RunGuarded(boundary, [this] {
    BoundaryTestPoint("CQuarnApiWrapper::Release");
    UnloadModules();
  });
}

bool CQuarnApiWrapper::InitializeApi() {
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
  m_bLoaded = false;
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
// entry that is not there.

int CQuarnApiWrapper::kmod_is_install(char* module_name) {
  KQ_GUARDED_ENGINE_CALL(
      "kmod_is_install",
      m_bLoaded ? m_pfnKmodIsInstall(module_name) : kNotLoaded);
}

int CQuarnApiWrapper::init_defense_mod(char* driver_path, int module,
                                       QuarnEventCallback callback) {
  KQ_GUARDED_ENGINE_CALL(
      "init_defense_mod",
      m_bLoaded ? m_pfnInitDefenseMod(driver_path, module, callback)
                : kNotLoaded);
}

int CQuarnApiWrapper::uninit_defense_mod(int module) {
  KQ_GUARDED_ENGINE_CALL(
      "uninit_defense_mod",
      m_bLoaded ? m_pfnUninitDefenseMod(module) : kNotLoaded);
}

int CQuarnApiWrapper::is_mod_alive(int module) {
  KQ_GUARDED_ENGINE_CALL("is_mod_alive", handle_module_status(module, 0));
}

int CQuarnApiWrapper::handle_module_status(int module, int operation) {
  KQ_GUARDED_ENGINE_CALL(
      "handle_module_status",
      m_bLoaded ? m_pfnHandleModuleStatus(module, operation) : kNotLoaded);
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
  KQ_GUARDED_ENGINE_CALL(
      "set_quarn_timeout",
      m_bLoaded ? m_pfnSetQuarnTimeout(timeout) : kNotLoaded);
}

int CQuarnApiWrapper::get_quarn_timeout() {
  KQ_GUARDED_ENGINE_CALL("get_quarn_timeout",
                         m_bLoaded ? m_pfnGetQuarnTimeout() : kNotLoaded);
}

int CQuarnApiWrapper::get_guestmod_list() {
  KQ_GUARDED_ENGINE_CALL("get_guestmod_list",
                         m_bLoaded ? m_pfnGetGuestmodList() : kNotLoaded);
}

int CQuarnApiWrapper::start_defense_engine() {
  KQ_GUARDED_ENGINE_CALL("start_defense_engine",
                         m_bLoaded ? m_pfnStartDefenseEngine() : kNotLoaded);
}

int CQuarnApiWrapper::stop_defense_engine() {
  KQ_GUARDED_ENGINE_CALL("stop_defense_engine",
                         m_bLoaded ? m_pfnStopDefenseEngine() : kNotLoaded);
}

int CQuarnApiWrapper::load_rule(int module, rule_base* rule) {
  KQ_GUARDED_ENGINE_CALL("load_rule",
                         m_bLoaded ? m_pfnLoadRule(module, rule) : kNotLoaded);
}

int CQuarnApiWrapper::free_rule(int module, int rule_type) {
  KQ_GUARDED_ENGINE_CALL(
      "free_rule", m_bLoaded ? m_pfnFreeRule(module, rule_type) : kNotLoaded);
}

int CQuarnApiWrapper::protect_ports(ecv* record) {
  KQ_GUARDED_ENGINE_CALL("protect_ports",
                         m_bLoaded ? m_pfnProtectPorts(record) : kNotLoaded);
}

int CQuarnApiWrapper::tick_off_engine() {
  KQ_GUARDED_ENGINE_CALL("tick_off_engine",
                         m_bLoaded ? m_pfnTickOffEngine() : kNotLoaded);
}

int CQuarnApiWrapper::is_engine_dead() {
  KQ_GUARDED_ENGINE_CALL("is_engine_dead",
                         m_bLoaded ? m_pfnIsEngineDead() : kNotLoaded);
}

#undef KQ_GUARDED_ENGINE_CALL
