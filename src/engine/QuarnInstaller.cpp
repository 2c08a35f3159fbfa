#include "engine/QuarnInstaller.h"

#include <map>

#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/Log.h"
#include "common/ModuleIds.h"
#include "common/ModuleLifetime.h"
#include "common/OsVersion.h"
#include "engine/EngineBinding.h"
#include "host/kivorConfig.h"

namespace {

// Both modules live in one driver file; the engine tells them apart by id
// (install, remove) and by name (the installed test).
const ModuleInfo kBuiltInModules[] = {
    {"quarn.sys", "quarn", kMasterModule},
    {"quarn.sys", "quarnwaf", kWafModule},
};

// Filled by the first installer's constructor and never changed afterwards,
// so it is read without a lock.
std::map<int, ModuleInfo> s_moduleTable;
bool s_bModuleTableLoaded = false;

// Answers of two different engine calls: -3 comes from kmod_is_install, -2 from init_defense_mod.
const int kModuleNotInstalled = -3;
const int kModuleExists = -2;

}  // namespace

void InitModuleTable() {
  if (s_bModuleTableLoaded) return;
  for (const ModuleInfo& row : kBuiltInModules)
    s_moduleTable[row.nModuleId] = row;
  // Set last: should inserting a row throw, the flag stays down and the next call fills the table
  // again, overwriting rows by id.
  s_bModuleTableLoaded = true;
}

void FindModuleInfo(ModuleInfo* info, int module) {
  // find, not operator[], which would insert an empty row for an unknown id into a table that is
  // read without a lock.
  std::map<int, ModuleInfo>::const_iterator row = s_moduleTable.find(module);
  if (row != s_moduleTable.end()) *info = row->second;
}

bool GetOsVersion(std::string& release) {
  // Cleared first, so text left by the caller cannot pass for a release folder.
  release.clear();
  OSVERSIONINFOEXA info;
  if (!QueryOsVersion(&info)) return false;
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT || info.dwMajorVersion <= 4) {
    return false;
  }
  // Driver builds exist for 6.0 and for 6.1/6.2; the product type (server or
  // workstation) plays no part.
  if (info.dwMajorVersion == 6) {
    if (info.dwMinorVersion == 0) {
      release = "2008";
    } else if (info.dwMinorVersion == 1 || info.dwMinorVersion == 2) {
      release = "2012";
    }
  }
  // Versions such as 5.2, 6.3 or 10.0 get here with release still empty: the version was read, but
  // there is no driver for it.
  return true;
}

CQuarnInstaller::CQuarnInstaller() : m_pfnCallback(nullptr) {
  // Only makes the binding exist; the library itself is loaded by the first EnsureModuleLoaded.
  if (CSingleton<CQuarnApiWrapper>::GetInstance() == nullptr) {
    CSingleton<CQuarnApiWrapper>::NewInstance();
  }
  if (!s_bModuleTableLoaded) InitModuleTable();
}

CQuarnInstaller::~CQuarnInstaller() {}

void CQuarnInstaller::SetCallback(QuarnEventCallback callback) {
  m_pfnCallback = callback;
}

bool CQuarnInstaller::Install(int module) {
  ModuleInfo info = {nullptr, nullptr, 0};
  FindModuleInfo(&info, module);
  if (info.pszModuleName == nullptr || info.pszDriverFile == nullptr) {
    QUARN_LOG(3, "quarn module:%d no support", module);
    return false;
  }
  if (m_pfnCallback == nullptr) {
    QUARN_WRITE(3, "quarn callback func ptr == NULL");
    return false;
  }

  kvr::CMutexLockUtil guard(&m_mutex);
  BoundaryTestPoint("CQuarnMgr::InstallQuarnModule");
  // An agent without its configuration instance cannot say whether its local
  // switch allows the engine: nothing is installed then.
  CKivorConfig* agentConfig = CSingleton<CKivorConfig>::GetInstance();
  if (agentConfig == nullptr) {
    QUARN_WRITE(2, "agent config is not available, install error.");
    return false;
  }
  if (!agentConfig->IsQuarnEnabled()) {
    QUARN_WRITE(3, "quarn is disabled by client config, install error.");
    return false;
  }
  if (!EnsureModuleLoaded()) {
    QUARN_LOG(2, "install driver error: module not loaded");
    return false;
  }

  std::string name(info.pszModuleName);
  if (Engine()->kmod_is_install(name.data()) == 0) {
    QUARN_LOG(4, "mod %d is install", info.nModuleId);
    return true;
  }
  return InstallDriver(GetDriverFilePath(info), info.nModuleId, m_pfnCallback);
}

bool CQuarnInstaller::Uninstall(int module) {
  ModuleInfo info = {nullptr, nullptr, 0};
  FindModuleInfo(&info, module);
  if (info.pszModuleName == nullptr || info.pszDriverFile == nullptr) {
    QUARN_LOG(3, "quarn module:%d no support", module);
    return false;
  }

  kvr::CMutexLockUtil guard(&m_mutex);
  BoundaryTestPoint("CQuarnMgr::UninstallQuarn");
  // Even the question whether the module is there needs the library, so a failed load answers
  // false, not "already absent".
  if (!EnsureModuleLoaded()) {
    QUARN_LOG(2, "uninstall driver error: load module failed.");
    return false;
  }

  // Only -3 means absent; any other answer is taken as installed.
  std::string name(info.pszModuleName);
  if (Engine()->kmod_is_install(name.data()) == kModuleNotInstalled)
    return true;

  const int result = Engine()->uninit_defense_mod(info.nModuleId);
  if (result != 0) {
    std::string text;
    kvr::CStringUtil::strprintf(text,
                                "uninstall quarn %d before uninstall error: %d",
                                info.nModuleId, result);
    ReportErrorCode(text);
    return false;
  }
  QUARN_LOG(4, "uninstall quarn success");
  return true;
}

bool CQuarnInstaller::InstallDriver(const std::string& path, int module,
                                    QuarnEventCallback callback) {
  if (path.empty()) {
    QUARN_LOG(2, "Driver File Path is Empty");
    return false;
  }
  QUARN_LOG(4, "install: %s", path.c_str());
  if (!kvr::CFileUtil::IsFile(path)) {
    // The colon is the full-width one of code page 936 (bytes A3 BA).
    QUARN_LOG(2, "install driver error, file not found\xA3\xBA %s",
              path.c_str());
    return false;
  }

  std::string driver(path);
  // From here on the engine may call the module back on its own threads.
  KeepModuleLoaded();
  const int result =
      Engine()->init_defense_mod(driver.data(), module, callback);
  if (result == kModuleExists) {
    QUARN_LOG(2, "install quarn error: mod is exist");
    return false;
  }
  if (result == 0) {
    QUARN_WRITE(4, "install quarn success.");
    return true;
  }
  std::string text;
  kvr::CStringUtil::strprintf(text, "install quarn error: %d", result);
  ReportErrorCode(text);
  return false;
}

bool CQuarnInstaller::EnsureModuleLoaded() {
  CQuarnApiWrapper* engine = Engine();
  if (engine->IsLoaded()) return true;
  // If the timer thread is loading just now, this waits for the load lock and then finds the
  // library loaded; the flag is read again for the outcome.
  engine->LoadQuarn();
  if (engine->IsLoaded()) return true;
  QUARN_LOG(2, "Load quarn module error in quarn install.");
  return false;
}

std::string CQuarnInstaller::GetDriverFilePath(const ModuleInfo& info) {
  std::string base = kvr::CToolUtil::GetApplicationDirPath() + "/quarn/";
  std::string release;
  if (!GetOsVersion(release)) {
    QUARN_LOG(2, "Get os version error.");
    return std::string();
  }
  if (release.empty()) {
    QUARN_LOG(4, "Quarn not supported for cur os.");
    return std::string();
  }
  // The folder follows the system's architecture, not the module's (which
  // is always 32-bit).
  base += release + (kvr::CToolUtil::IsX64System() ? "/x64/" : "/x32/");
  // For the master module on 64-bit Windows 6.1 the path ends in "/quarn/2012/x64/quarn.sys".
  return base + info.pszDriverFile;
}
