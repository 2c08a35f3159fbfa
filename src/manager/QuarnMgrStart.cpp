// Engine start and stop, single module installation and removal, and the
// host's configuration call.
#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/Log.h"
#include "common/ModuleIds.h"
#include "kivorQuarn/QuarnMgr.h"
#include "manager/ManagerLock.h"
#include "manager/Singletons.h"
#include "manager/StatusBook.h"

namespace {

// Set when the library is loaded; cleared by the first start that gets past
// the engine library check, after it removed the modules a previous run may
// have left. Guarded by the manager's mutex.
bool s_bFirstStart = true;

const int kStartFailed = 0;
const int kStarted = 1;
const int kPlatformNotSupported = 3;

}  // namespace

int CQuarnMgr::StartQuarn() {
  static CBoundary boundary("CQuarnMgr::StartQuarn failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, kStartFailed, [this] {
    ManagerLock guard(&m_mutex);
    return StartQuarnLocked();
  });
}

int CQuarnMgr::StartQuarnLocked() {
  if (m_bStarted) {
    QUARN_LOG(4, "quarn is installed");
    return kStarted;
  }
  if (!Settings()->IsPlatformSupported()) {
    QUARN_WRITE(3, "Quarn Platform is not Support");
    return kPlatformNotSupported;
  }
  if (!Settings()->IsEnableQuarn()) {
    QUARN_WRITE(3, "quarn is diabled by cfg, start fail");
    return kStartFailed;
  }
  if (!IsLoadSuccess()) {
    QUARN_LOG(2, "start quarn fail, load module error");
    return kStartFailed;
  }
  if (s_bFirstStart) {
    UnInstallAllModulesLocked();
    s_bFirstStart = false;
  }
  QUARN_WRITE(3, "Now Start Master Mod");
  if (!InstallQuarnModuleLocked(kMasterModule)) {
    QUARN_LOG(4, "master start error");
    return kStartFailed;
  }
  if (!StartEngine()) {
    QUARN_LOG(4, "start engine error");
    return kStartFailed;
  }
  // Started from here on, also when a later step fails inside the module:
  // a stop then stops the engine, and a start does not start it twice. The
  // start has done what its answer says, so the steps after it end their
  // failures themselves (each logged once per kind), and one that fails
  // keeps none after it from running.
  m_bStarted = true;
  static CBoundary statusBoundary("CQuarnMgr::StartQuarn failed", 3, __FILE__,
                                  __LINE__);
  static CBoundary wafBoundary("CQuarnMgr::StartQuarn failed", 3, __FILE__,
                               __LINE__);
  // Each behind its boundary in this function rather than in a lambda, so
  // that the thread-safety analysis sees the manager's mutex held there.
  try {
    BoundaryTestPoint("CQuarnMgr::StartQuarn");
    UpdateStatus();
  } catch (...) {
    statusBoundary.Failed();
  }
  try {
    StartSubModules();
  } catch (...) {
    wafBoundary.Failed();
  }
  return kStarted;
}

bool CQuarnMgr::StartSubModules() {
  // The WAF module is optional: a failed install does not fail the start.
  if (!Installer()->Install(kWafModule)) {
    QUARN_LOG(3, "waf install error");
    return true;
  }
  QUARN_LOG(3, "waf install success");
  SetWafEnable(Settings()->IsWafEnabled());
  return true;
}

bool CQuarnMgr::StartEngine() {
  if (!IsLoadSuccess()) return false;
  const int code = Engine()->start_defense_engine();
  if (code != 0) {
    std::string text;
    kvr::CStringUtil::strprintf(text, "start quarn engine error: %d", code);
    ReportErrorCode(text);
    return false;
  }
  QUARN_LOG(4, "start quarn engine success");
  return true;
}

bool CQuarnMgr::StopQuarn() {
  static CBoundary boundary("CQuarnMgr::StopQuarn failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, false, [this] {
    ManagerLock guard(&m_mutex);
    return StopQuarnLocked();
  });
}

bool CQuarnMgr::StopQuarnLocked() {
  if (!Settings()->IsPlatformSupported()) return true;
  return StopEngine();
}

bool CQuarnMgr::StopEngine() {
  if (!IsLoadSuccess()) return false;
  const int code = Engine()->stop_defense_engine();
  if (code != 0) {
    QUARN_LOG(2, "stop quarn engine fail: %d", code);
    return false;
  }
  QUARN_LOG(4, "stop quarn engine success");
  // Stopped from here on, also when a later step fails inside the module: a
  // start then starts the engine again.
  m_bStarted = false;
  BoundaryTestPoint("CQuarnMgr::StopQuarn");
  UnInstallAllModulesLocked();
  // Counts as the last status message, so that a restart's first sample
  // tells the server the engine is alive again.
  SendStatusNow(false);
  return true;
}

bool CQuarnMgr::InstallQuarnModule(int module) {
  static CBoundary boundary("CQuarnMgr::InstallQuarnModule failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, false, [this, module] {
    ManagerLock guard(&m_mutex);
    return InstallQuarnModuleLocked(module);
  });
}

bool CQuarnMgr::InstallQuarnModuleLocked(int module) {
  if (!Settings()->IsPlatformSupported()) return false;
  if (!Settings()->IsEnableQuarn()) {
    QUARN_WRITE(3, "install quarn fail, disabled by cfg");
    return false;
  }
  if (!Installer()->Install(module)) {
    QUARN_LOG(3, "install quarn %d module fail", module);
    return false;
  }
  QUARN_LOG(3, "install quarn %d module success", module);
  return true;
}

bool CQuarnMgr::UninstallQuarn(int module) {
  static CBoundary boundary("CQuarnMgr::UninstallQuarn failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, false, [this, module] {
    ManagerLock guard(&m_mutex);
    return UninstallQuarnLocked(module);
  });
}

bool CQuarnMgr::UninstallQuarnLocked(int module) {
  if (!Settings()->IsPlatformSupported()) return true;
  QUARN_LOG(4, "try to uninstall quarn %d module", module);
  return Installer()->Uninstall(module);
}

void CQuarnMgr::UnInstallAllModules() {
  static CBoundary boundary("CQuarnMgr::UnInstallAllModules failed", 3,
                            __FILE__, __LINE__);
  RunGuarded(boundary, [this] {
    ManagerLock guard(&m_mutex);
    UnInstallAllModulesLocked();
  });
}

void CQuarnMgr::UnInstallAllModulesLocked() {
  // 3 has no row in the installer's table and is refused there; the three
  // removals run whatever the earlier ones answered.
  UninstallQuarnLocked(kUnlistedModule);
  UninstallQuarnLocked(kWafModule);
  BoundaryTestPoint("CQuarnMgr::UnInstallAllModules");
  UninstallQuarnLocked(kMasterModule);
}

void CQuarnMgr::OnConfig(bool bStart, int& nResult) {
  static CBoundary boundary("CQuarnMgr::OnConfig failed", 3, __FILE__,
                            __LINE__);
  // A failure answers as a failed start would.
  if (!RunGuarded(boundary, [this, bStart, &nResult] {
        ManagerLock guard(&m_mutex);
        if (!Settings()->IsPlatformSupported()) {
          QUARN_WRITE(3, "Quarn Platform is not Support");
          nResult = kPlatformNotSupported;
          return;
        }
        if (Settings()->IsEnableQuarn()) {
          if (bStart) nResult = m_bStarted ? kStarted : StartQuarnLocked();
        } else {
          StopQuarnLocked();
          nResult = kStarted;
        }
        BoundaryTestPoint("CQuarnMgr::OnConfig");
        if (IsEngineRunning()) SetWafEnable(Settings()->IsWafEnabled());
      })) {
    nResult = kStartFailed;
  }
}
