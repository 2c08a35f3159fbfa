// The manager in an application directory (bin/latelib, named through
// KVR_APP_DIR) whose engine library arrives only after a first start failed
// for the want of it. The test puts the library in place itself, so no
// other case may use that directory: two running at once would share the
// file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;

class ManagerLateEngineTest : public ::testing::Test {
 protected:
  ManagerLateEngineTest()
      : app_dir_("KVR_APP_DIR", (AppDir() + "/latelib").c_str()),
        version_(NtVersion(6, 1)) {}

  static std::string Library() {
    return ModuleAppDir() + "/quarn/quarn-user.dll";
  }
  // The build's one copy, in the application directory of the other tests.
  static std::string BuiltLibrary() {
    return AppDir() + "/quarn/quarn-user.dll";
  }

  ScopedEnv app_dir_;
  FakeOsVersion version_;
  LogCapture log_;
  NetCapture net_;
  ErrorCodes errors_{&SetErrorCodeCallback};
};

TEST_F(ManagerLateEngineTest,
       StartWithoutTheLibraryLeavesTheLeftOverRemovalForLater) {
  RemoveFile(Library());  // a copy of an earlier run
  ASSERT_EQ(ReadFile(Library()), "");
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();

  EXPECT_EQ(mgr->StartQuarn(), 0);
  EXPECT_EQ(log_.Levels("start quarn fail, load module error"),
            std::vector<int>{2});
  EXPECT_EQ(ErrorCodes::Texts(), std::vector<std::string>{"load quarn error"});
  EXPECT_FALSE(CQuarnMgrTestPeer::Started());

  const std::string built = ReadFile(BuiltLibrary());
  ASSERT_FALSE(built.empty());
  WriteFile(Library(), built);
  SimEngine sim;
  ASSERT_TRUE(sim.ok());
  sim.SetInstalled(2, true);  // left over from an earlier run
  sim.SetInstalled(4, true);

  ASSERT_EQ(mgr->StartQuarn(), 1);
  std::vector<std::string> calls = sim.Calls();
  ASSERT_GE(calls.size(), 6u);
  calls.resize(6);
  EXPECT_THAT(calls,
              ElementsAre("kmod_is_install(quarnwaf)", "uninit_defense_mod(4)",
                          "kmod_is_install(quarn)", "uninit_defense_mod(2)",
                          "kmod_is_install(quarn)",
                          "init_defense_mod(" + DriverPathFor("2012") + ",2)"));
  EXPECT_TRUE(mgr->StopQuarn());
}

}  // namespace
}  // namespace kqtest
