// CQuarnInstaller: installs and removes the engine's kernel modules, the
// master module (2) and the WAF module (4), through the engine binding.
//
// Whether a module is installed is never stored here: every Install and
// Uninstall asks the engine. Install and Uninstall are serialized by the
// installer's mutex (second in the lock order, docs/design.md).
#ifndef KIVORQUARN_ENGINE_QUARNINSTALLER_H_
#define KIVORQUARN_ENGINE_QUARNINSTALLER_H_

#include <stdint.h>

#include <string>

#include "common/ManagerMutexName.h"
#include "kivorQuarn/QuarnApiWrapper.h"
#include "kivorQuarn/Singleton.h"
#include "kivorQuarn/ThreadAnnotations.h"
#include "kivorQuarn/host/kvrUtil.h"

// One row of the module table. The texts are static; the row owns nothing.
struct ModuleInfo {
  const char* pszDriverFile;  // e.g. "quarn.sys"
  const char* pszModuleName;  // the engine's name, e.g. "quarn"
  int32_t nModuleId;          // 2 master, 4 WAF
};

// Fills the process-wide module table once; later calls do nothing.
void InitModuleTable();
// Copies the row of `module` into *info when the table has one, and leaves
// *info unchanged otherwise.
void FindModuleInfo(ModuleInfo* info, int module);

// Reads the Windows version. False when it cannot be read or is no NT
// release of major version 5 or later; otherwise true, with `release` the
// driver's release folder ("2008" for 6.0, "2012" for 6.1 and 6.2) or empty
// when no driver build exists for this version.
bool GetOsVersion(std::string& release);

class CQuarnInstaller : public CSingleton<CQuarnInstaller> {
 public:
  // The engine event callback handed to every module installation. Set once,
  // before other threads use the installer.
  void SetCallback(QuarnEventCallback callback);

  // Installs the module unless the engine has it already. True when the
  // module is installed afterwards. Refused while the agent's local switch
  // is off.
  bool Install(int module);
  // Removes the module if the engine reports it installed. True when it is
  // not installed afterwards.
  bool Uninstall(int module);

 protected:
  friend class CSingleton<CQuarnInstaller>;
  friend class CQuarnInstallerTestPeer;
  CQuarnInstaller();
  virtual ~CQuarnInstaller();

 private:
  CQuarnInstaller(const CQuarnInstaller&) = delete;
  CQuarnInstaller& operator=(const CQuarnInstaller&) = delete;

  bool InstallDriver(const std::string& path, int module,
                     QuarnEventCallback callback) KQ_REQUIRES(m_mutex);
  // Loads the engine library on demand; false when it cannot be loaded.
  bool EnsureModuleLoaded() KQ_REQUIRES(m_mutex);
  // Full path of the module's driver for this Windows and architecture, or
  // empty when there is no driver build. Does not test the file.
  std::string GetDriverFilePath(const ModuleInfo& info);

  // The installer's mutex; lock order: docs/design.md (the settings
  // lock after it is not named here: settings/ is not included by engine/).
  kvr::CMutexUtil m_mutex KQ_ACQUIRED_AFTER(g_managerMutexName);
  QuarnEventCallback m_pfnCallback;
};

#endif  // KIVORQUARN_ENGINE_QUARNINSTALLER_H_
