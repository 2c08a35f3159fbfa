// The manager object, its start and stop, module switches and queries, and
// the status report, against the simulated engine.
#include "kivorQuarn/QuarnMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "kivorQuarn/WafRule.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const char kStatusType[] = "T_MSG_QUARN_STATUS";
const char kPullType[] = "T_MSG_PULL_WAF_RULE";

TEST_F(ManagerTest, FirstGetInstanceCreatesTheSingletonsAndWiresTheCallback) {
  EXPECT_EQ(CSingleton<CQuarnInstaller>::GetInstance(), nullptr);
  CQuarnMgr* mgr = Mgr();
  EXPECT_EQ(Mgr(), mgr);
  EXPECT_NE(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);
  EXPECT_NE(CSingleton<CWafRule>::GetInstance(), nullptr);
  EXPECT_NE(CSingleton<CQuarnCallback>::GetInstance(), nullptr);
  EXPECT_NE(CSingleton<CQuarnConfig>::GetInstance(), nullptr);
  ASSERT_NE(CSingleton<CQuarnInstaller>::GetInstance(), nullptr);
  EXPECT_FALSE(CSingleton<CQuarnApiWrapper>::GetInstance()->IsLoaded())
      << "nothing loads the engine library at construction";

  ASSERT_TRUE(Mgr()->InstallQuarnModule(2));
  EXPECT_EQ(sim_.Callback(), reinterpret_cast<void*>(&OnEngineEvent));
}

TEST_F(ManagerTest, UsesTheBindingAndRuleHandlerTheHostMadeFirst) {
  CQuarnApiWrapper* binding = CSingleton<CQuarnApiWrapper>::NewInstance();
  CWafRule* rules = CSingleton<CWafRule>::NewInstance();
  Mgr();
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), binding);
  EXPECT_EQ(CSingleton<CWafRule>::GetInstance(), rules);
  // And it works through them: the start loads the host's binding.
  ASSERT_EQ(Mgr()->StartQuarn(), 1);
  EXPECT_TRUE(binding->IsLoaded());
}

// The host may remove the rule handler it shares with the manager: the
// manager makes a new one when it next needs it.
TEST_F(ManagerTest, ARuleHandlerTheHostRemovedIsMadeAgain) {
  Started();
  CSingleton<CWafRule>::RemoveInstance();
  EXPECT_TRUE(CQuarnMgrTestPeer::SetWafEnable(true));
  EXPECT_EQ(Types(), std::vector<std::string>{kPullType});
  EXPECT_NE(CSingleton<CWafRule>::GetInstance(), nullptr);
}

TEST_F(ManagerTest, FirstStartRemovesLeftOversThenInstallsAndStarts) {
  sim_.SetInstalled(4, true);  // left over from an earlier run
  EXPECT_EQ(Mgr()->StartQuarn(), 1);
  const std::string driver = DriverPathFor("2012");
  EXPECT_THAT(
      sim_.Calls(),
      ElementsAre(
          // removal of 3 (refused by the installer), 4 and 2
          "kmod_is_install(quarnwaf)", "uninit_defense_mod(4)",
          "kmod_is_install(quarn)",
          // the master module and the engine
          "kmod_is_install(quarn)", "init_defense_mod(" + driver + ",2)",
          "start_defense_engine()",
          // status sample
          "is_engine_dead()",
          // the WAF module and its switch
          "kmod_is_install(quarnwaf)", "init_defense_mod(" + driver + ",4)",
          "is_engine_dead()", "handle_module_status(4,1)"));
  EXPECT_EQ(Types(), (std::vector<std::string>{kStatusType, kPullType}));
  EXPECT_EQ(net_.Messages()[0].body, "{\"waf_alive\":1}");
  EXPECT_TRUE(CQuarnMgrTestPeer::Started());
  // The WAF module goes through the installer itself, not through
  // InstallQuarnModule: no "install quarn 4 module" line.
  EXPECT_THAT(
      ModuleRecords(),
      ElementsAre(Line(4, Where::kSource, "try to uninstall quarn 3 module"),
                  Line(3, Where::kSource, "quarn module:3 no support"),
                  Line(4, Where::kSource, "try to uninstall quarn 4 module"),
                  Line(4, Where::kSource, "uninstall quarn success"),
                  Line(4, Where::kSource, "try to uninstall quarn 2 module"),
                  Line(3, Where::kReady, "Now Start Master Mod"),
                  Line(4, Where::kSource, "install: " + driver),
                  Line(4, Where::kReady, "install quarn success."),
                  Line(3, Where::kSource, "install quarn 2 module success"),
                  Line(4, Where::kSource, "start quarn engine success"),
                  Line(4, Where::kSource, "quarn is alive: true"),
                  Line(4, Where::kSource, "install: " + driver),
                  Line(4, Where::kReady, "install quarn success."),
                  Line(3, Where::kSource, "waf install success"),
                  Line(4, Where::kSource, "try enable waf:1"),
                  Line(4, Where::kSource, "pull waf rule")));
}

TEST_F(ManagerTest, LaterStartsDoNotRemoveModulesFirst) {
  ASSERT_EQ(Mgr()->StartQuarn(), 1);
  ASSERT_TRUE(Mgr()->StopQuarn());
  Mark();
  EXPECT_EQ(Mgr()->StartQuarn(), 1);
  std::vector<std::string> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "kmod_is_install(quarn)");
  EXPECT_EQ(calls[1].rfind("init_defense_mod(", 0), 0u);
}

TEST_F(ManagerTest, StartOnAStartedManagerAnswersAtOnce) {
  Started();
  FakeOsVersion::Set(NtVersion(5, 1));
  Config()->SetEnableQuarn(false);
  EXPECT_EQ(Mgr()->StartQuarn(), 1);
  EXPECT_THAT(Calls(), IsEmpty());
  EXPECT_THAT(log_.Records(),
              ElementsAre(Line(4, Where::kSource, "quarn is installed")));
}

TEST_F(ManagerTest, FailedWafInstallStillStarts) {
  // A first start and stop use up the removal of left-overs.
  ASSERT_EQ(Mgr()->StartQuarn(), 1);
  ASSERT_TRUE(Mgr()->StopQuarn());
  // The engine now answers "absent" for every module, while module 4 is in
  // fact there: its install is refused with -2.
  sim_.Force("kmod_is_install", -1);
  sim_.SetInstalled(4, true);
  Mark();
  EXPECT_EQ(Mgr()->StartQuarn(), 1);
  EXPECT_TRUE(CQuarnMgrTestPeer::Started());
  EXPECT_THAT(
      log_.Records(),
      Contains(Line(2, Where::kSource, "install quarn error: mod is exist")));
  EXPECT_THAT(log_.Records(),
              Contains(Line(3, Where::kSource, "waf install error")));
  EXPECT_EQ(log_.Count("waf install success"), 0);
  for (const std::string& call : Calls()) {
    EXPECT_EQ(call.find("handle_module_status"), std::string::npos)
        << "the WAF switch is not applied";
  }
}

TEST_F(ManagerTest, StopOfANeverStartedEngine) {
  EXPECT_TRUE(Mgr()->StopQuarn());
  EXPECT_THAT(sim_.Calls(),
              ElementsAre("stop_defense_engine()", "kmod_is_install(quarnwaf)",
                          "kmod_is_install(quarn)"));
  EXPECT_EQ(Types(), std::vector<std::string>{kStatusType});
  EXPECT_EQ(net_.Messages()[0].body, "{\"waf_alive\":0}");
}

TEST_F(ManagerTest, FailedStopKeepsModulesAndState) {
  Started();
  sim_.Force("stop_defense_engine", -3);
  EXPECT_FALSE(Mgr()->StopQuarn());
  EXPECT_THAT(log_.Levels("stop quarn engine fail: -3"), ElementsAre(2));
  EXPECT_TRUE(CQuarnMgrTestPeer::Started());
  EXPECT_TRUE(sim_.IsInstalled(2));
  EXPECT_THAT(net_.Messages(), IsEmpty());
}

TEST_F(ManagerTest, UninstallAllRunsAllThreeRemovals) {
  sim_.SetInstalled(2, true);
  sim_.SetInstalled(4, true);
  sim_.Force("uninit_defense_mod", -9);
  Mgr()->UnInstallAllModules();
  EXPECT_THAT(sim_.Calls(),
              ElementsAre("kmod_is_install(quarnwaf)", "uninit_defense_mod(4)",
                          "kmod_is_install(quarn)", "uninit_defense_mod(2)"));
  EXPECT_EQ(log_.Count("quarn module:3 no support"), 1);
  EXPECT_EQ(ErrorCodes::Texts().size(), 2u);
}

TEST_F(ManagerTest, UnsupportedPlatform) {
  FakeOsVersion::Set(NtVersion(5, 1));
  int result = -1;
  EXPECT_EQ(Mgr()->StartQuarn(), 3);
  Mgr()->OnConfig(true, result);
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(Mgr()->StopQuarn());
  EXPECT_TRUE(Mgr()->UninstallQuarn(2));
  EXPECT_FALSE(Mgr()->InstallQuarnModule(2));
  // The start's refusal, then the configuration call's.
  EXPECT_THAT(log_.Levels("Quarn Platform is not Support"), ElementsAre(3, 3));
  EXPECT_THAT(sim_.Calls(), IsEmpty());
}

TEST_F(ManagerTest, InstallRefusedWhileTheEngineSwitchIsOff) {
  Config()->SetEnableQuarn(false);
  EXPECT_FALSE(Mgr()->InstallQuarnModule(2));
  EXPECT_THAT(log_.Records(),
              ElementsAre(Line(3, Where::kReady,
                               "install quarn fail, disabled by cfg")));
  Config()->SetEnableQuarn(true);
  EXPECT_TRUE(Mgr()->InstallQuarnModule(2));
  EXPECT_THAT(log_.Records(), Contains(Line(3, Where::kSource,
                                            "install quarn 2 module success")));
}

TEST_F(ManagerTest, WafSwitchPullsOnlyAfterASuccessfulSwitchOn) {
  Started();
  EXPECT_TRUE(CQuarnMgrTestPeer::SetWafEnable(true));
  EXPECT_EQ(Types(), std::vector<std::string>{kPullType});
  RemoveFile(net_.path());
  EXPECT_TRUE(CQuarnMgrTestPeer::SetWafEnable(false));
  sim_.Force("handle_module_status", -6);
  EXPECT_FALSE(CQuarnMgrTestPeer::SetWafEnable(true));
  EXPECT_FALSE(CQuarnMgrTestPeer::SetWafEnable(false))
      << "a refused switch-off";
  EXPECT_THAT(net_.Messages(), IsEmpty());
  EXPECT_EQ(log_.Count("enable 4 error: -6"), 1);
  EXPECT_EQ(log_.Count("disable 4 error: -6"), 1);
  EXPECT_EQ(log_.Count("try enable waf:1"), 2);
  EXPECT_EQ(log_.Count("try enable waf:0"), 2);
}

// The master switch: module 2 with its trace line, and no rule pull.
TEST_F(ManagerTest, MasterSwitchGoesToModuleTwo) {
  struct Case {
    bool enable;
    int engineAnswer;
    bool switched;
    const char* call;
    struct Expected {
      int level;
      Where where;
      const char* text;
    };
    std::vector<Expected> lines;
  };
  const Case cases[] = {
      {false,
       0,
       true,
       "handle_module_status(2,2)",
       {{4, Where::kSource, "try enable master:0"}}},
      {true,
       0,
       true,
       "handle_module_status(2,1)",
       {{4, Where::kSource, "try enable master:1"}}},
      {true,
       -6,
       false,
       "handle_module_status(2,1)",
       {{4, Where::kSource, "try enable master:1"},
        {2, Where::kSource, "enable 2 error: -6"}}},
      {false,
       9,
       false,
       "handle_module_status(2,2)",
       {{4, Where::kSource, "try enable master:0"},
        {2, Where::kSource, "disable 2 error: 9"}}},
  };
  Started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + std::string(" answering ") +
                 std::to_string(c.engineAnswer));
    sim_.Force("handle_module_status", c.engineAnswer);
    Mark();
    EXPECT_EQ(CQuarnMgrTestPeer::SetQuarnEnable(c.enable), c.switched);
    EXPECT_THAT(Calls(), ElementsAre("is_engine_dead()", c.call));
    std::vector<::testing::Matcher<const LogRecord&>> lines;
    for (const Case::Expected& line : c.lines)
      lines.push_back(Line(line.level, line.where, line.text));
    EXPECT_THAT(log_.Records(), ElementsAreArray(lines));
    EXPECT_THAT(net_.Messages(), IsEmpty());
  }
}

TEST_F(ManagerTest, ModuleSwitchOnADeadEngineCallsNoSwitch) {
  Started();
  sim_.Kill();
  EXPECT_FALSE(CQuarnMgrTestPeer::ModuleEnable(4, true));
  EXPECT_THAT(Calls(), ElementsAre("is_engine_dead()"));
}

TEST_F(ManagerTest, StatusSamples) {
  Started();  // the start's sample sent "alive" at the clock's time
  struct Step {
    int64_t advance;
    bool kill;
    const char* sent;  // body, or null
    int tick_offs;
  };
  const Step steps[] = {
      {1800, false, nullptr, 0},             // alive again: nothing
      {1800, true, "{\"waf_alive\":0}", 1},  // dead: one message
      {1800, false, nullptr, 1},             // still dead: tick-off only
      {18000 - 1800, false, nullptr, 1},     // exactly 18000 s: nothing
      {1, false, "{\"waf_alive\":0}", 1},    // 18001 s: sent again
      {-7200, false, nullptr, 1},            // clock set back: nothing
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.advance);
    Mark();
    TestClock::Advance(step.advance);
    if (step.kill) sim_.Kill();
    CQuarnMgrTestPeer::UpdateStatus();
    std::vector<NetMessage> sent = net_.Messages();
    if (step.sent == nullptr) {
      EXPECT_THAT(sent, IsEmpty());
      EXPECT_EQ(log_.Count("quarn is alive: false"), 0)
          << "nothing sent, nothing said";
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].type, kStatusType);
      EXPECT_EQ(sent[0].body, step.sent);
      EXPECT_THAT(log_.Records(), ElementsAre(Line(4, Where::kSource,
                                                   "quarn is alive: false")));
    }
    int tick_offs = 0;
    for (const std::string& call : Calls())
      tick_offs += call == "tick_off_engine()";
    EXPECT_EQ(tick_offs, step.tick_offs);
  }
}

// The stop's "not alive" is the server's last word: a restart soon after
// must tell it that the engine is alive again, and samples of the stopped
// engine in between stay silent.
TEST_F(ManagerTest, TheStopsMessageCountsAsTheLastStatus) {
  Started();
  ASSERT_TRUE(Mgr()->StopQuarn());
  TestClock::Advance(1800);
  Mark();
  CQuarnMgrTestPeer::UpdateStatus();  // a sample of the stopped engine
  EXPECT_THAT(net_.Messages(), IsEmpty());
  EXPECT_THAT(log_.Texts(), Not(Contains("quarn is alive: false")));

  TestClock::Advance(60);
  Mark();
  ASSERT_EQ(Mgr()->StartQuarn(), 1);
  std::vector<NetMessage> sent = net_.Messages();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].type, kStatusType);
  EXPECT_EQ(sent[0].body, "{\"waf_alive\":1}");
  EXPECT_EQ(log_.Count("quarn is alive: true"), 1);

  // The restart's message is the last one now: the next sample is silent.
  TestClock::Advance(1800);
  Mark();
  CQuarnMgrTestPeer::UpdateStatus();
  EXPECT_THAT(net_.Messages(), IsEmpty());
}

// A stop before any sample is the last message too: the unchanged "not
// alive" of the stopped engine goes out again at the first status tick more
// than five hours after the stop, not five hours after the first tick.
TEST_F(ManagerTest, AStopBeforeAnySampleStartsTheResendClock) {
  ASSERT_TRUE(Mgr()->StopQuarn());
  ASSERT_EQ(Types(), std::vector<std::string>{kStatusType});
  Mgr()->StartTimers();
  const int status = CQuarnMgrTestPeer::StatusTimer();
  const int64_t period = 1800;  // the status timer's, in seconds
  for (int64_t since = period; since <= 18000; since += period) {
    SCOPED_TRACE(since);
    Mark();
    TestClock::Advance(period);
    ASSERT_TRUE(kvr::testing::FireTimer(status));
    EXPECT_THAT(net_.Messages(), IsEmpty());
  }
  Mark();
  TestClock::Advance(period);  // 19800 s after the stop
  ASSERT_TRUE(kvr::testing::FireTimer(status));
  const std::vector<NetMessage> sent = net_.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kStatusType);
  EXPECT_EQ(sent[0].body, "{\"waf_alive\":0}");
}

// The first sample of a dead engine is silent, but it starts the clock: the
// unchanged "not alive" goes out once more than five hours have passed since
// that first sample, however many silent samples came between.
TEST_F(ManagerTest, FirstSampleOfADeadEngineIsSilentAndStartsTheResendClock) {
  ASSERT_TRUE(CSingleton<CQuarnApiWrapper>::NewInstance()->LoadQuarn());
  Mgr();
  CQuarnMgrTestPeer::UpdateStatus();
  EXPECT_THAT(net_.Messages(), IsEmpty());
  EXPECT_THAT(sim_.Calls(),
              ElementsAre("is_engine_dead()", "tick_off_engine()"));
  EXPECT_THAT(log_.Records(), IsEmpty());

  for (const int64_t advance : {1800, 18000 - 1800}) {  // up to 18000 s
    SCOPED_TRACE(advance);
    Mark();
    TestClock::Advance(advance);
    CQuarnMgrTestPeer::UpdateStatus();
    EXPECT_THAT(net_.Messages(), IsEmpty());
  }
  Mark();
  TestClock::Advance(1);  // 18001 s after the first sample
  CQuarnMgrTestPeer::UpdateStatus();
  const std::vector<NetMessage> sent = net_.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kStatusType);
  EXPECT_EQ(sent[0].body, "{\"waf_alive\":0}");
}

}  // namespace
}  // namespace kqtest
