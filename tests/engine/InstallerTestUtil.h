// A fresh installer over the simulated engine, for the installer's tests.
#ifndef KIVORQUARN_TESTS_ENGINE_INSTALLERTESTUTIL_H_
#define KIVORQUARN_TESTS_ENGINE_INSTALLERTESTUTIL_H_

#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "engine/QuarnInstaller.h"
#include "kivorQuarn/QuarnApiWrapper.h"
#include "tests/settings/FakeOsVersion.h"
#include "tests/support/TestOs.h"
#include "tests/support/TestSupport.h"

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

// Where the driver of `release` lies for this system's architecture, found
// the test's own way (not through the agent library the installer asks).
inline std::string DriverPathFor(const std::string& release) {
  return ModuleAppDir() + "/quarn/" + release +
         (os::Is64BitSystem() ? "/x64" : "/x32") + "/quarn.sys";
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
