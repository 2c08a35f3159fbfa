// The module installer against the simulated engine: each row of its
// failure table, with the engine calls it made read back from the engine.
#include "engine/QuarnInstaller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/InstallerTestUtil.h"
#include "tests/support/SimEngine.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises Install and Uninstall against the simulated engine and checks the return value, the
// log, the reported error codes and the exact engine calls. Install refuses unknown ids, a missing
// callback or a disabled agent before any engine call; it then asks whether the module is
// installed, works out the driver path and hands path, id and callback to the engine. Uninstall
// asks the same question and then requests removal. The fixture supplies a fresh installer, a
// faked system version 6.1, which selects the 2012 driver folder, and a registered callback. Tests
// steer the outcome by forcing engine answers or changing the version.
class QuarnInstallerTest : public ::testing::Test, public InstallerFixtureBase {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    sim_.Reset();
    installer_->SetCallback(&InstallerTestCallback);
  }

  std::vector<std::string> Texts() const { return log_.Texts(); }

  LogCapture log_;
  // Collects what is reported through the error-code callback, separately from the log, because
  // some failures are logged but not reported.
  ErrorCodes errors_{&SetErrorCodeCallback};
  SimEngine sim_;
};

TEST_F(QuarnInstallerTest, UnknownModuleIdsAreRefusedWithoutTheEngine) {
  // The supported ids are 2 and 4; these values lie between, below and above them.
  for (int module : {3, 0, -1, 5}) {
    SCOPED_TRACE(module);
    log_.Clear();
    EXPECT_FALSE(installer_->Install(module));
    EXPECT_FALSE(installer_->Uninstall(module));
    const std::string line =
        "quarn module:" + std::to_string(module) + " no support";
    std::vector<LogRecord> records = log_.Records();
    // One record from Install and one from Uninstall, both with the same text.
    ASSERT_EQ(records.size(), 2u);
    for (const LogRecord& r : records) {
      EXPECT_EQ(r.text, line);
      EXPECT_EQ(r.level, 3);
      // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
      // line number after the colon open.
      EXPECT_EQ(r.where.rfind("QuarnInstaller.cpp:", 0), 0u) << r.where;
    }
  }
  // The fixture removes the binding and does not create one, so the instance read here was made by
  // the installer.
  EXPECT_FALSE(CSingleton<CQuarnApiWrapper>::GetInstance()->IsLoaded())
      << "the engine library is not even loaded";
  EXPECT_THAT(sim_.Calls(), IsEmpty());
}

TEST_F(QuarnInstallerTest, InstallWithoutCallbackIsRefused) {
  // Undoes the registration from SetUp. The empty call list below shows that the callback is
  // checked before the engine is asked anything.
  installer_->SetCallback(nullptr);
  EXPECT_FALSE(installer_->Install(2));
  EXPECT_THAT(log_.Records(),
              ::testing::ElementsAre(
                  Line(3, Where::kReady, "quarn callback func ptr == NULL")));
  EXPECT_THAT(sim_.Calls(), IsEmpty());
}

TEST_F(QuarnInstallerTest, AgentSwitchOffRefusesInstallsButNotRemovals) {
  // Stays in force to the end of the test, so the removal further down also runs with the switch
  // off.
  ScopedEnv off("KIVOR_QUARN_ENABLED", "0");
  sim_.SetInstalled(2, 1);  // installed already: still refused
  EXPECT_FALSE(installer_->Install(2));
  EXPECT_FALSE(installer_->Install(4));
  const auto refused = Line(
      3, Where::kReady, "quarn is disabled by client config, install error.");
  EXPECT_THAT(log_.Records(), ElementsAre(refused, refused));
  EXPECT_THAT(sim_.Calls(), IsEmpty());

  EXPECT_TRUE(installer_->Uninstall(2));
  EXPECT_THAT(sim_.Calls(),
              ElementsAre("kmod_is_install(quarn)", "uninit_defense_mod(2)"));
  EXPECT_FALSE(sim_.IsInstalled(2));
}

TEST_F(QuarnInstallerTest, InstalledModuleIsNotInstalledAgain) {
  sim_.SetInstalled(2, 1);
  EXPECT_TRUE(installer_->Install(2));
  // Just the question is asked: Install returns true without init_defense_mod being called.
  EXPECT_THAT(sim_.Calls(), ElementsAre("kmod_is_install(quarn)"));
  std::vector<LogRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 1u) << "the driver is not even located";
  EXPECT_EQ(records[0].text, "mod 2 is install");
  EXPECT_EQ(records[0].level, 4);
}

TEST_F(QuarnInstallerTest, InstallHandsTheEngineDriverPathAndCallback) {
  // On a 64-bit system this ends in /quarn/2012/x64/quarn.sys, as the fixture fakes version 6.1.
  const std::string path = DriverPathFor("2012");
  EXPECT_TRUE(installer_->Install(2));
  EXPECT_THAT(sim_.Calls(), ElementsAre("kmod_is_install(quarn)",
                                        "init_defense_mod(" + path + ",2)"));
  EXPECT_EQ(sim_.Callback(), reinterpret_cast<void*>(&InstallerTestCallback));
  EXPECT_TRUE(sim_.IsInstalled(2));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"install: " + path,
                                               "install quarn success."}));
  // The success line carries no source position, unlike the refusals of unknown ids, which name
  // QuarnInstaller.cpp.
  EXPECT_EQ(log_.Records()[1].where, "-");
  EXPECT_THAT(ErrorCodes::Texts(), IsEmpty());
}

TEST_F(QuarnInstallerTest, BothModulesUseTheSameDriverFile) {
  EXPECT_TRUE(installer_->Install(2));
  EXPECT_TRUE(installer_->Install(4));
  const std::string path = DriverPathFor("2012");
  // The engine is asked about module 2 as "quarn" and module 4 as "quarnwaf", but the installs
  // differ in the id alone.
  EXPECT_THAT(sim_.Calls(), ElementsAre("kmod_is_install(quarn)",
                                        "init_defense_mod(" + path + ",2)",
                                        "kmod_is_install(quarnwaf)",
                                        "init_defense_mod(" + path + ",4)"));
  EXPECT_EQ(CQuarnInstallerTestPeer::DriverPath(installer_, 4),
            CQuarnInstallerTestPeer::DriverPath(installer_, 2));
}

TEST_F(QuarnInstallerTest, EngineRefusalsOfTheInstall) {
  struct Case {
    int code;
    std::vector<std::string> lines_after_install;  // after "install: <path>"
    std::vector<std::string> reported;
  };
  // The code -2 means the module already exists and is logged without being reported. Other
  // nonzero codes, negative or positive, are logged and reported with the same text.
  const Case cases[] = {
      {-2, {"install quarn error: mod is exist"}, {}},
      {-7, {"install quarn error: -7"}, {"install quarn error: -7"}},
      {1, {"install quarn error: 1"}, {"install quarn error: 1"}},
  };
  const std::string path = DriverPathFor("2012");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sim_.Reset();
    log_.Clear();
    ErrorCodes::Clear();
    sim_.Force("init_defense_mod", c.code);
    EXPECT_FALSE(installer_->Install(2));
    std::vector<std::string> expected = {"install: " + path};
    expected.insert(expected.end(), c.lines_after_install.begin(),
                    c.lines_after_install.end());
    EXPECT_EQ(Texts(), expected);
    EXPECT_EQ(ErrorCodes::Texts(), c.reported);
    // The level depends on the reporting: -2 reports nothing and is logged at 2, while -7 and 1
    // are reported and logged at 4.
    EXPECT_EQ(log_.Records().back().level, c.reported.empty() ? 2 : 4);
  }
}

TEST_F(QuarnInstallerTest, NoDriverBuildForTheVersion) {
  struct Case {
    FakeVersion version;
    const char* first_line;
    int first_level;
  };
  // A version that is read but has no driver is logged at level 4, one that cannot be determined
  // at level 2. The last two rows keep the numbers 6 and 1, which otherwise lead to the 2012
  // folder, so their refusal has to come from the other fields.
  const Case cases[] = {
      {NtVersion(6, 3), "Quarn not supported for cur os.", 4},
      {NtVersion(10, 0), "Quarn not supported for cur os.", 4},
      {NtVersion(5, 1), "Quarn not supported for cur os.", 4},
      {NtVersion(4, 0), "Get os version error.", 2},
      {FakeVersion{false, 1, 6, 1}, "Get os version error.", 2},
      {FakeVersion{true, 2, 6, 1}, "Get os version error.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    sim_.Reset();
    log_.Clear();
    // The installer already exists at this point, so the case passes only if the version is read
    // during Install and not kept from construction.
    FakeOsVersion::Set(c.version);
    EXPECT_FALSE(installer_->Install(2));
    std::vector<LogRecord> records = log_.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, c.first_line);
    EXPECT_EQ(records[0].level, c.first_level);
    EXPECT_EQ(records[1].text, "Driver File Path is Empty");
    EXPECT_EQ(records[1].level, 2);
    // The installed question comes before the driver lookup, so it is still recorded, while
    // init_defense_mod is not reached.
    EXPECT_THAT(sim_.Calls(), ElementsAre("kmod_is_install(quarn)"));
  }
}

TEST_F(QuarnInstallerTest, DriverFolderFollowsTheRelease) {
  struct Case {
    FakeVersion version;
    const char* release;
  };
  // 6.1 and 6.2 share one folder. The range ends there: 6.3 is refused in the test above.
  const Case cases[] = {{NtVersion(6, 0), "2008"},
                        {NtVersion(6, 1), "2012"},
                        {NtVersion(6, 2), "2012"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    FakeOsVersion::Set(c.version);
    EXPECT_EQ(CQuarnInstallerTestPeer::DriverPath(installer_, 2),
              DriverPathFor(c.release));
  }
}

#if !defined(_WIN32)
// The architecture comes from the POSIX stand-in here; on Windows the real
// WOW64 test answers, which DriverPathFor follows.
TEST_F(QuarnInstallerTest, DriverFolderFollowsTheSystemsArchitecture) {
  // The paths are spelled out here instead of using DriverPathFor, which pins the folder names x32
  // and x64 themselves.
  const std::string base = AppDir() + "/quarn/2012";
  {
    // The block ends this override before the next one begins.
    ScopedEnv x32("KIVOR_SIM_X64", "0");
    EXPECT_EQ(CQuarnInstallerTestPeer::DriverPath(installer_, 2),
              base + "/x32/quarn.sys");
  }
  {
    ScopedEnv x64("KIVOR_SIM_X64", "1");
    EXPECT_EQ(CQuarnInstallerTestPeer::DriverPath(installer_, 2),
              base + "/x64/quarn.sys");
  }
}
#endif

TEST_F(QuarnInstallerTest, AnyNonzeroInstalledAnswerMeansAbsentForInstall) {
  // Install goes ahead on -1 just as on -3; an answer of 0 is what stops it as already installed.
  sim_.Force("kmod_is_install", -1);
  EXPECT_TRUE(installer_->Install(2));
  EXPECT_EQ(sim_.Calls().size(), 2u);
  EXPECT_EQ(sim_.Calls()[1].rfind("init_defense_mod(", 0), 0u);
}

TEST_F(QuarnInstallerTest, OnlyMinusThreeMeansAbsentForUninstall) {
  // -3: nothing to do, and nothing logged.
  EXPECT_TRUE(installer_->Uninstall(4));
  EXPECT_THAT(sim_.Calls(), ElementsAre("kmod_is_install(quarnwaf)"));
  EXPECT_THAT(log_.Records(), IsEmpty());

  // -1: taken as installed, so the engine is asked to remove it.
  sim_.Reset();
  sim_.Force("kmod_is_install", -1);
  // Module 4 is not installed in the simulator, so the removal's success has to be forced as well.
  sim_.Force("uninit_defense_mod", 0);
  EXPECT_TRUE(installer_->Uninstall(4));
  EXPECT_THAT(sim_.Calls(), ElementsAre("kmod_is_install(quarnwaf)",
                                        "uninit_defense_mod(4)"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"uninstall quarn success"});
}

TEST_F(QuarnInstallerTest, UninstallRemovesAnInstalledModule) {
  sim_.SetInstalled(4, 1);
  EXPECT_TRUE(installer_->Uninstall(4));
  // Read from the simulator's state, so a success that was merely logged would not pass.
  EXPECT_FALSE(sim_.IsInstalled(4));
  std::vector<LogRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "uninstall quarn success");
  EXPECT_EQ(records[0].level, 4);
}

TEST_F(QuarnInstallerTest, FailedRemovalIsReported) {
  sim_.SetInstalled(2, 1);
  // Any refusal of the removal makes Uninstall return false, and the same text, with module id and
  // code, goes to both the error codes and the log.
  sim_.Force("uninit_defense_mod", -9);
  EXPECT_FALSE(installer_->Uninstall(2));
  EXPECT_EQ(
      ErrorCodes::Texts(),
      std::vector<std::string>{"uninstall quarn 2 before uninstall error: -9"});
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         "uninstall quarn 2 before uninstall error: -9"});
}

TEST_F(QuarnInstallerTest, FailuresLeaveNoStateBehind) {
  sim_.Force("init_defense_mod", -7);
  EXPECT_FALSE(installer_->Install(2));
  // With the forced answer gone, the same installer and binding must succeed, so the failed
  // attempt cannot have left a mark that blocks a retry.
  sim_.ClearForced(nullptr);
  EXPECT_TRUE(installer_->Install(2));
  EXPECT_TRUE(sim_.IsInstalled(2));
}

TEST_F(QuarnInstallerTest, RemovedBindingIsRecreatedNotDereferenced) {
  // The installer was created before this, so it must fetch the binding again inside Install; a
  // pointer kept from earlier would now dangle.
  CSingleton<CQuarnApiWrapper>::RemoveInstance();  // a host may do this
  EXPECT_TRUE(installer_->Install(2));
  EXPECT_TRUE(sim_.IsInstalled(2));
}

// Install and Uninstall from two threads: the installer's mutex serializes
// them (the sanitizer build checks for races), and every call answers.
TEST_F(QuarnInstallerTest, InstallRacingUninstall) {
  ScopedEnv quiet("KVR_LOG_LEVEL", "1");
  // Atomic because both threads may count a failure at the same time.
  std::atomic<int> failures{0};
  std::thread installer([&] {
    for (int i = 0; i < 200; ++i) {
      // Even rounds use module 2 and odd rounds module 4, in both threads. The expected result
      // does not depend on timing: installing a present module and removing an absent one both
      // return true.
      if (!installer_->Install(i % 2 == 0 ? 2 : 4)) ++failures;
    }
  });
  std::thread remover([&] {
    for (int i = 0; i < 200; ++i) {
      if (!installer_->Uninstall(i % 2 == 0 ? 2 : 4)) ++failures;
    }
  });
  installer.join();
  remover.join();
  // Read after both joins, when no thread can change the count any more.
  EXPECT_EQ(failures, 0);
  EXPECT_THAT(ErrorCodes::Texts(), IsEmpty());
}

}  // namespace
}  // namespace kqtest
