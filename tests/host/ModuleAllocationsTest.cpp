// The allocation hook of the sweep: it counts and fails the module's own
// allocations, those the C++ runtime makes for it included, and none of the
// test's or the agent's stand-ins'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "tests/host/ModuleAllocations.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::HasSubstr;

#if defined(_WIN32)
const char kModuleFile[] = "kivorQuarn.dll";
#else
const char kModuleFile[] = "libkivorQuarn.so";
#endif

TEST(ModuleAllocationsTest, OnlyTheModulesOwnAllocationsCountAndFail) {
  ScopedEnv quiet("KVR_LOG_LEVEL", "1");
  ASSERT_TRUE(InstallAllocationHook());
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  ASSERT_NE(mgr, nullptr);
  const std::list<unsigned int> ports = {80, 8080};

  StartCountingModuleAllocations(1);
  std::unique_ptr<int> own(new int(1));
  const std::string grown(100, 'x');  // grown inside libstdc++
  std::string formatted;
  kvr::CStringUtil::strprintf(formatted, "%s", grown.c_str());  // a stand-in
  EXPECT_EQ(StopCountingModuleAllocations(), 0);
  EXPECT_FALSE(FailedModuleAllocation());

  // Without the engine library the port update allocates its record itself,
  // and inside libstdc++ a copy of its failure text and that copy's part for
  // the log; in between the stand-ins format the text and log.
  StartCountingModuleAllocations(0);
  std::string result;
  EXPECT_FALSE(mgr->OnUpdateWafProtectPort(ports, result));
  EXPECT_EQ(StopCountingModuleAllocations(), 3);
  EXPECT_EQ(result, "set waf protect ports error:-1000");

  struct Case {
    const char* what;
    long failAt;
  };
  const Case cases[] = {
      {"the module's new[] of the port record", 1},
      {"libstdc++ copying a string for the module", 2},
      // Natively in the test's copy of std::string's code, which libstdc++
      // calls: the standard library's code wherever it lives.
      {"libstdc++ cutting a string for the module", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCountingModuleAllocations(c.failAt);
    result.clear();
    EXPECT_FALSE(mgr->OnUpdateWafProtectPort(ports, result));
    StopCountingModuleAllocations();
    EXPECT_TRUE(FailedModuleAllocation());
    EXPECT_EQ(result,
              "CQuarnMgr::OnUpdateWafProtectPort failed: out of memory");
    EXPECT_THAT(FailedAllocationSite(), HasSubstr(kModuleFile));
  }
  EXPECT_EQ(UnattributedAllocations(), 0);
}

}  // namespace
}  // namespace kqtest
