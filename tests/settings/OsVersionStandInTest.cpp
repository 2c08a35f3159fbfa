// The module over the POSIX stand-in of the version call, with no test
// source: KIVOR_SIM_WINVER plays the Windows release. (On Windows the real
// call answers; the Wine probes check it.)
#include <gtest/gtest.h>

#include <string>

#include "engine/QuarnInstaller.h"
#include "settings/QuarnConfig.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

TEST(OsVersionStandInTest, EnvironmentPlaysTheRelease) {
  struct Case {
    const char* winver;  // null: unset
    bool supported;
    bool os_version_ok;
    const char* release;
  };
  const Case cases[] = {
      {nullptr, false, false, ""},  // not Windows at all
      {"fail", false, false, ""},  {"6.0", true, true, "2008"},
      {"6.1", true, true, "2012"}, {"6.3", true, true, ""},
      {"5.1", false, true, ""},    {"10.0", false, true, ""},
      {"1:6.1", false, false, ""}, {"2:6.2", true, true, "2012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.winver == nullptr ? "unset" : c.winver);
    ScopedEnv winver("KIVOR_SIM_WINVER", c.winver);
    CSingleton<CQuarnConfig>::RemoveInstance();
    EXPECT_EQ(CSingleton<CQuarnConfig>::NewInstance()->IsPlatformSupported(),
              c.supported);
    std::string release;
    EXPECT_EQ(GetOsVersion(release), c.os_version_ok);
    EXPECT_EQ(release, c.release);
  }
  CSingleton<CQuarnConfig>::RemoveInstance();
}

}  // namespace
}  // namespace kqtest
