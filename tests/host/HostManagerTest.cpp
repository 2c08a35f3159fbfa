// A host's view of the manager: it links only the shared library, creates
// the manager and reaches the singletons the library made. That the host
// sees them proves it uses the library's own instance slots, not copies.
#include <gtest/gtest.h>

#include <string>

#include "kivorQuarn/QuarnApiWrapper.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "rapidjson/document.h"
#include "tests/support/TestSupport.h"

namespace {

std::string g_lastError;
bool HostErrorCode(const std::string& text) {
  g_lastError = text;
  return true;
}

TEST(HostManagerTest, ManagerMadeSingletonsAreTheHostsToo) {
  EXPECT_EQ(CSingleton<CWafRule>::GetInstance(), nullptr);
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  ASSERT_NE(mgr, nullptr);
  EXPECT_NE(CSingleton<CWafRule>::GetInstance(), nullptr);
  EXPECT_NE(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);
}

// The main road, through the exported interface only: start the simulated
// engine with its modules, see it run, stop it.
TEST(HostManagerTest, HostDrivesTheManager) {
#if !defined(_WIN32)
  // Natively the Windows version comes from the stand-in; under Wine it is
  // the prefix's own, which the module supports.
  kqtest::ScopedEnv winver("KIVOR_SIM_WINVER", "6.1");
#endif
  kqtest::LogCapture log;
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  mgr->SetErrorCodeReportFunction(&HostErrorCode);
  rapidjson::Document doc;
  doc.Parse(R"({"quarn":{"waf":{"diagnostic":"60"}}})");
  mgr->OnPushConfig(doc, doc);

  ASSERT_EQ(mgr->StartQuarn(), 1) << g_lastError;
  EXPECT_TRUE(mgr->IsQuarnRunning());
  EXPECT_TRUE(mgr->IsWafRunning());
  EXPECT_EQ(mgr->StartQuarn(), 1);
  int result = 42;
  mgr->OnConfig(true, result);
  EXPECT_EQ(result, 1);

  EXPECT_TRUE(mgr->StopQuarn());
  EXPECT_FALSE(mgr->IsQuarnRunning());
  EXPECT_FALSE(mgr->IsWafRunning());
  EXPECT_EQ(log.Count("stop quarn engine success"), 1);
  EXPECT_EQ(g_lastError, "");
  mgr->SetErrorCodeReportFunction(nullptr);
}

}  // namespace
