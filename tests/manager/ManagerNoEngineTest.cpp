// The manager in an application directory without the engine library.
#include <gtest/gtest.h>

#include "manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

class ManagerNoEngineTest : public ::testing::Test {
 protected:
  ManagerNoEngineTest() : version_(NtVersion(6, 1)) {}
  FakeOsVersion version_;
  LogCapture log_;
  ErrorCodes errors_{&SetErrorCodeCallback};
};

TEST_F(ManagerNoEngineTest, EveryEngineCheckReportsTheLoadFailure) {
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_FALSE(CQuarnMgrTestPeer::IsEngineRunning());
    EXPECT_EQ(static_cast<int>(ErrorCodes::Texts().size()), attempt);
  }
  EXPECT_EQ(mgr->StartQuarn(), 0);
  EXPECT_EQ(log_.Count("start quarn fail, load module error"), 1);
  EXPECT_EQ(ErrorCodes::Texts().back(), "load quarn error");
  EXPECT_FALSE(mgr->StopQuarn());
}

}  // namespace
}  // namespace kqtest
