// A host's view of the manager: it links only the shared library, creates
// the manager and reaches the singletons the library made. That the host
// sees them proves it uses the library's own instance slots, not copies.
#include <gtest/gtest.h>

#include <string>

#include "engine/QuarnApiWrapper.h"
#include "manager/QuarnMgr.h"
#include "rapidjson/document.h"
#include "waf/WafRule.h"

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

TEST(HostManagerTest, HostDrivesTheManager) {
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  mgr->SetErrorCodeReportFunction(&HostErrorCode);
  rapidjson::Document doc;
  doc.Parse(R"({"quarn":{"waf":{"diagnostic":"60"}}})");
  mgr->OnPushConfig(doc, doc);
  // Not Windows here natively, Wine's Windows in the win32 build: either
  // way the manager answers and nothing crashes.
  const int started = mgr->StartQuarn();
  EXPECT_TRUE(started == 1 || started == 3 || started == 0) << started;
  mgr->StopQuarn();
  mgr->SetErrorCodeReportFunction(nullptr);
}

}  // namespace
