// A fresh installer over the simulated engine, for the installer's tests.
#ifndef KIVORQUARN_TESTS_ENGINE_INSTALLERTESTUTIL_H_
#define KIVORQUARN_TESTS_ENGINE_INSTALLERTESTUTIL_H_

#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "engine/QuarnInstaller.h"
#include "kivorQuarn/QuarnApiWrapper.h"
#include "settings/FakeOsVersion.h"
#include "support/TestSupport.h"

// Reaches the installer's private driver location (a friend of the class).
class CQuarnInstallerTestPeer {
 public:
  static std::string DriverPath(CQuarnInstaller* installer, int module) {
    ModuleInfo info = {nullptr, nullptr, 0};
    FindModuleInfo(&info, module);
    return installer->GetDriverFilePath(info);
  }
};

namespace kqtest {

inline int InstallerTestCallback(void*) { return 0; }

// Driver folder for this system's architecture.
inline std::string DriverPathFor(const std::string& release) {
  return kvr::CToolUtil::GetApplicationDirPath() + "/quarn/" + release +
         (kvr::CToolUtil::IsX64System() ? "/x64/" : "/x32/") + "quarn.sys";
}

class InstallerFixtureBase {
 protected:
  InstallerFixtureBase() : version_(NtVersion(6, 1)) {
    CSingleton<CQuarnInstaller>::RemoveInstance();
    CSingleton<CQuarnApiWrapper>::RemoveInstance();
    installer_ = CSingleton<CQuarnInstaller>::NewInstance();
  }
  ~InstallerFixtureBase() {
    CSingleton<CQuarnInstaller>::RemoveInstance();
    CSingleton<CQuarnApiWrapper>::RemoveInstance();
  }

  CQuarnInstaller* installer_;
  FakeOsVersion version_;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_ENGINE_INSTALLERTESTUTIL_H_
