// Where a start stops when a step fails and what it leaves behind, the
// host's configuration call in every state the engine can be in, and the
// module queries. Each row runs in a process of its own: the platform
// answer and the first-start removal of left-over modules are kept for the
// process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "host/kivorConfig.h"
#include "host/kivorNetWork.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const char kPullType[] = "T_MSG_PULL_WAF_RULE";

int CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// --- A start that fails at one of its steps ---------------------------------

enum class FailingStep {
  kPlatform,
  kEngineSwitch,
  kMasterInstall,
  kEngineStart
};

struct StartFailureCase {
  const char* name;
  FailingStep step;
  int result;
  const char* line;  // the step's log record
  int level;
  Where where;
  bool reaches_master;  // "Now Start Master Mod" was written
  // Engine calls of the failed start; "DRIVER" stands for the driver path.
  std::vector<std::string> calls;
  std::vector<std::string> errors;  // texts for the host's error-code function
  bool master_installed;            // left installed by the failed start
  // First calls of a start once the cause is gone; empty: the cause cannot
  // go away within the process.
  std::vector<std::string> retry;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

// One case per row: laid out by hand, as a table.
// clang-format off
const StartFailureCase kStartFailures[] = {
    {"PlatformNotSupported", FailingStep::kPlatform, 3, "Quarn Platform is not Support", 3,
     Where::kReady, false, {}, {}, false, {}},
    // Refused before the left-overs were removed: the next start still
    // removes them first.
    {"EngineSwitchOff", FailingStep::kEngineSwitch, 0, "quarn is diabled by cfg, start fail", 3,
     Where::kReady, false, {}, {}, false,
     {"kmod_is_install(quarnwaf)", "kmod_is_install(quarn)", "kmod_is_install(quarn)",
      "init_defense_mod(DRIVER,2)"}},
    {"MasterInstallFails", FailingStep::kMasterInstall, 0, "master start error", 4, Where::kSource, true,
     {"kmod_is_install(quarnwaf)", "kmod_is_install(quarn)", "kmod_is_install(quarn)",
      "init_defense_mod(DRIVER,2)"},
     {"install quarn error: -7"}, false,
     {"kmod_is_install(quarn)", "init_defense_mod(DRIVER,2)"}},
    // The master module stays: the retry finds it installed and goes
    // straight to the engine.
    {"EngineStartFails", FailingStep::kEngineStart, 0, "start engine error", 4, Where::kSource, true,
     {"kmod_is_install(quarnwaf)", "kmod_is_install(quarn)", "kmod_is_install(quarn)",
      "init_defense_mod(DRIVER,2)", "start_defense_engine()"},
     {"start quarn engine error: -4"}, true,
     {"kmod_is_install(quarn)", "start_defense_engine()"}},
};
// clang-format on

class StartFailureTest
    : public ManagerTest,
      public ::testing::WithParamInterface<StartFailureCase> {
 protected:
  void Break(FailingStep step) {
    switch (step) {
      case FailingStep::kPlatform:
        FakeOsVersion::Set(NtVersion(5, 1));
        break;
      case FailingStep::kEngineSwitch:
        Config()->SetEnableQuarn(false);
        break;
      case FailingStep::kMasterInstall:
        sim_.Force("init_defense_mod", -7);
        break;
      case FailingStep::kEngineStart:
        sim_.Force("start_defense_engine", -4);
        break;
    }
  }
  // Takes every cause away; only the platform's cannot be.
  void Repair() {
    Config()->SetEnableQuarn(true);
    sim_.ClearForced(nullptr);
  }

  static std::vector<std::string> WithDriver(std::vector<std::string> calls) {
    const std::string driver = DriverPathFor("2012");
    for (std::string& call : calls) {
      const size_t at = call.find("DRIVER");
      if (at != std::string::npos) call.replace(at, 6, driver);
    }
    return calls;
  }
};

TEST_P(StartFailureTest, StopsAtTheStepAndUndoesNothing) {
  const StartFailureCase& c = GetParam();
  Break(c.step);
  EXPECT_EQ(Mgr()->StartQuarn(), c.result);

  EXPECT_THAT(log_.Records(), Contains(Line(c.level, c.where, c.line)));
  EXPECT_EQ(log_.Count(c.line), 1);
  if (c.reaches_master) {
    EXPECT_THAT(log_.Records(),
                Contains(Line(3, Where::kReady, "Now Start Master Mod")));
  } else {
    EXPECT_EQ(log_.Count("Now Start Master Mod"), 0);
  }
  if (c.step == FailingStep::kMasterInstall) {
    EXPECT_THAT(log_.Records(), Contains(Line(3, Where::kSource,
                                              "install quarn 2 module fail")));
  }
  EXPECT_THAT(sim_.Calls(), ElementsAreArray(WithDriver(c.calls)));
  EXPECT_EQ(ErrorCodes::Texts(), c.errors);
  EXPECT_EQ(sim_.IsInstalled(2), c.master_installed);
  EXPECT_FALSE(sim_.IsInstalled(4));
  EXPECT_FALSE(sim_.IsStarted());
  EXPECT_THAT(net_.Messages(), IsEmpty()) << "no status report";
  EXPECT_FALSE(CQuarnMgrTestPeer::Started());

  if (c.retry.empty()) return;
  Repair();
  sim_.Drain();
  Mark();
  ASSERT_EQ(Mgr()->StartQuarn(), 1);
  const std::vector<std::string> retry = WithDriver(c.retry);
  std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), retry.size());
  calls.resize(retry.size());
  EXPECT_EQ(calls, retry);
  EXPECT_TRUE(CQuarnMgrTestPeer::Started());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailureTest, ::testing::ValuesIn(kStartFailures),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ManagerTest, StopOfARunningEngineRemovesTheModulesAndReportsIt) {
  Started();
  EXPECT_TRUE(Mgr()->StopQuarn());
  EXPECT_THAT(Calls(),
              ElementsAre("stop_defense_engine()", "kmod_is_install(quarnwaf)",
                          "uninit_defense_mod(4)", "kmod_is_install(quarn)",
                          "uninit_defense_mod(2)"));
  EXPECT_THAT(log_.Records(),
              Contains(Line(4, Where::kSource, "stop quarn engine success")));
  ASSERT_EQ(net_.Messages().size(), 1u);
  EXPECT_EQ(net_.Messages()[0].body, "{\"waf_alive\":0}");
  EXPECT_FALSE(CQuarnMgrTestPeer::Started());
  EXPECT_FALSE(sim_.IsStarted());
}

// The status message follows the removals: refused removals are reported
// (and do not fail the stop) before anything reaches the server.
TEST_F(ManagerTest, TheStopsStatusMessageFollowsTheModuleRemovals) {
  Started();
  sim_.Force("uninit_defense_mod", -9);
  EXPECT_TRUE(Mgr()->StopQuarn());
  const std::vector<ErrorReport> reports = ErrorCodes::Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "uninstall quarn 4 before uninstall error: -9");
  EXPECT_EQ(reports[1].text, "uninstall quarn 2 before uninstall error: -9");
  for (const ErrorReport& r : reports)
    EXPECT_EQ(r.messages_before, 0u) << r.text;
  ASSERT_EQ(net_.Messages().size(), 1u);
  EXPECT_EQ(net_.Messages()[0].body, "{\"waf_alive\":0}");
}

// --- A module switch the engine refuses --------------------------------------

struct SwitchRefusalCase {
  const char* name;
  int module;
  bool enable;
  const char* line;  // a log record at level 2, with its source
};

void PrintTo(const SwitchRefusalCase& c, std::ostream* os) { *os << c.name; }

const SwitchRefusalCase kSwitchRefusals[] = {
    {"WafOn", 4, true, "enable 4 error: -6"},
    {"WafOff", 4, false, "disable 4 error: -6"},
    {"MasterOn", 2, true, "enable 2 error: -6"},
    {"MasterOff", 2, false, "disable 2 error: -6"},
};

class SwitchRefusalTest
    : public ManagerTest,
      public ::testing::WithParamInterface<SwitchRefusalCase> {};

TEST_P(SwitchRefusalTest, FailsAndSaysWhy) {
  const SwitchRefusalCase& c = GetParam();
  Started();
  sim_.Force("handle_module_status", -6);
  EXPECT_FALSE(CQuarnMgrTestPeer::ModuleEnable(c.module, c.enable));
  EXPECT_THAT(Calls(),
              ElementsAre("is_engine_dead()", "handle_module_status(" +
                                                  std::to_string(c.module) +
                                                  (c.enable ? ",1)" : ",2)")));
  EXPECT_THAT(log_.Records(), ElementsAre(Line(2, Where::kSource, c.line)));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchRefusalTest, ::testing::ValuesIn(kSwitchRefusals),
    [](const ::testing::TestParamInfo<SwitchRefusalCase>& info) {
      return std::string(info.param.name);
    });

// --- The host's configuration call -----------------------------------------

struct OnConfigCase {
  const char* name;
  // Arrangement.
  bool engine_switch;
  bool waf_switch;
  bool start;    // the call's bStart
  bool started;  // the manager started the engine before
  bool running;  // is_engine_dead() answers 0
  bool stop_fails;
  // Outcome, nResult coming in as 42.
  int result;
  int starts;  // start_defense_engine calls
  int stops;   // stop_defense_engine calls
  // The WAF switch calls in order, "on" or "off" for each.
  std::vector<std::string> waf;
  int pulls;  // rule pull requests sent
  bool started_after;
};

void PrintTo(const OnConfigCase& c, std::ostream* os) { *os << c.name; }

// "Idle": the manager never started the engine; an idle engine that runs is
// one an earlier run of the agent left with both modules installed.
// One case per row: laid out by hand, as a table.
// clang-format off
const OnConfigCase kOnConfigCases[] = {
    // name                          engine waf    start  started running refused
    //   result, starts, stops, WAF switches, pulls, started after
    {"OnStartStartedRunning",        true,  true,  true,  true,  true,  false,
     1, 0, 0, {"on"}, 1, true},
    {"OnStartStartedDead",           true,  true,  true,  true,  false, false,
     1, 0, 0, {}, 0, true},
    // The start switches the WAF on, and the call applies the switch again.
    {"OnStartIdleRunning",           true,  true,  true,  false, true,  false,
     1, 1, 0, {"on", "on"}, 2, true},
    {"OnStartIdleDead",              true,  true,  true,  false, false, false,
     1, 1, 0, {"on", "on"}, 2, true},
    {"OnKeepStartedRunning",         true,  true,  false, true,  true,  false,
     42, 0, 0, {"on"}, 1, true},
    {"OnKeepStartedDead",            true,  true,  false, true,  false, false,
     42, 0, 0, {}, 0, true},
    {"OnKeepIdleRunning",            true,  true,  false, false, true,  false,
     42, 0, 0, {"on"}, 1, false},
    {"OnKeepIdleDead",               true,  true,  false, false, false, false,
     42, 0, 0, {}, 0, false},
    // The WAF switch follows the settings both times.
    {"WafOffStartIdleRunning",       true,  false, true,  false, true,  false,
     1, 1, 0, {"off", "off"}, 0, true},
    {"WafOffKeepStartedRunning",     true,  false, false, true,  true,  false,
     42, 0, 0, {"off"}, 0, true},
    // Switched off, the engine stops whatever the call asked for; a stopped
    // engine gets no WAF switch.
    {"OffStartStartedRunning",       false, true,  true,  true,  true,  false,
     1, 0, 1, {}, 0, false},
    {"OffStartStartedDead",          false, true,  true,  true,  false, false,
     1, 0, 1, {}, 0, false},
    {"OffStartIdleRunning",          false, true,  true,  false, true,  false,
     1, 0, 1, {}, 0, false},
    {"OffStartIdleDead",             false, true,  true,  false, false, false,
     1, 0, 1, {}, 0, false},
    {"OffKeepStartedRunning",        false, true,  false, true,  true,  false,
     1, 0, 1, {}, 0, false},
    {"OffKeepStartedDead",           false, true,  false, true,  false, false,
     1, 0, 1, {}, 0, false},
    {"OffKeepIdleRunning",           false, true,  false, false, true,  false,
     1, 0, 1, {}, 0, false},
    {"OffKeepIdleDead",              false, true,  false, false, false, false,
     1, 0, 1, {}, 0, false},
    // An engine that refuses to stop keeps running: with the engine switch
    // off the WAF switch comes out off, whatever its own setting says.
    {"OffStopRefusedRunning",        false, true,  true,  true,  true,  true,
     1, 0, 1, {"off"}, 0, true},
    {"OffStopRefusedDead",           false, true,  false, true,  false, true,
     1, 0, 1, {}, 0, true},
};
// clang-format on

class OnConfigTest : public ManagerTest,
                     public ::testing::WithParamInterface<OnConfigCase> {
 protected:
  void Arrange(const OnConfigCase& c) {
    if (c.started) {
      Started();
    } else if (c.running) {
      sim_.SetInstalled(2, true);
      sim_.SetInstalled(4, true);
      auto start =
          reinterpret_cast<int (*)()>(sim_.Symbol("start_defense_engine"));
      ASSERT_NE(start, nullptr);
      ASSERT_EQ(start(), 0);
    }
    if (!c.running) sim_.Kill();
    if (!c.engine_switch) Config()->SetEnableQuarn(false);
    if (!c.waf_switch) Config()->SetEnableWaf(false);
    if (c.stop_fails) sim_.Force("stop_defense_engine", -3);
    Mark();
  }

  std::vector<std::string> WafSwitches() const {
    std::vector<std::string> switches;
    for (const std::string& call : Calls()) {
      if (call == "handle_module_status(4,1)") switches.push_back("on");
      if (call == "handle_module_status(4,2)") switches.push_back("off");
    }
    return switches;
  }
};

TEST_P(OnConfigTest, AppliesTheEngineSwitch) {
  const OnConfigCase& c = GetParam();
  Arrange(c);
  if (HasFatalFailure()) return;

  int result = 42;
  Mgr()->OnConfig(c.start, result);

  EXPECT_EQ(result, c.result);
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(CountOf(calls, "start_defense_engine()"), c.starts);
  EXPECT_EQ(CountOf(calls, "stop_defense_engine()"), c.stops);
  EXPECT_EQ(WafSwitches(), c.waf);
  int ons = 0;
  for (const std::string& s : c.waf) ons += s == "on";
  EXPECT_EQ(log_.Count("try enable waf:1"), ons);
  EXPECT_EQ(log_.Count("try enable waf:0"),
            static_cast<int>(c.waf.size()) - ons);
  EXPECT_EQ(CountOf(Types(), kPullType), c.pulls);
  EXPECT_EQ(CQuarnMgrTestPeer::Started(), c.started_after);
}

INSTANTIATE_TEST_SUITE_P(
    States, OnConfigTest, ::testing::ValuesIn(kOnConfigCases),
    [](const ::testing::TestParamInfo<OnConfigCase>& info) {
      return std::string(info.param.name);
    });

// --- Module queries
// -----------------------------------------------------------

struct ModuleQueryCase {
  const char* name;
  bool waf;    // IsWafRunning, else IsQuarnRunning
  int answer;  // what the engine answers for the module
  bool alive;
  bool loaded = true;  // false: the engine library was never loaded
};

void PrintTo(const ModuleQueryCase& c, std::ostream* os) { *os << c.name; }

// The engine's own answer would be the opposite of each row's: a running
// engine with both modules on (1) for the rows that expect "not alive", a
// dead one (0) for those that expect "alive".
const ModuleQueryCase kModuleQueries[] = {
    {"WafOne", true, 1, true},
    {"MasterOne", false, 1, true},
    {"MasterTwo", false, 2, false},
    {"MasterMinusOne", false, -1, false},
    {"WafTwo", true, 2, false},
    {"WafZero", true, 0, false},
    // Not loaded: no load, no call, whatever the engine would answer.
    {"WafNotLoaded", true, 1, false, false},
    {"MasterNotLoaded", false, 1, false, false},
};

class ModuleQueryTest : public ManagerTest,
                        public ::testing::WithParamInterface<ModuleQueryCase> {
};

TEST_P(ModuleQueryTest, OnlyOneMeansAlive) {
  const ModuleQueryCase& c = GetParam();
  if (c.loaded) Started();
  if (c.alive) sim_.Kill();
  sim_.Force("handle_module_status", c.answer);
  const bool alive = c.waf ? Mgr()->IsWafRunning() : Mgr()->IsQuarnRunning();
  EXPECT_EQ(alive, c.alive);
  if (!c.loaded) {
    EXPECT_THAT(Calls(), IsEmpty());
    return;
  }
  EXPECT_THAT(Calls(), ElementsAre(c.waf ? "handle_module_status(4,0)"
                                         : "handle_module_status(2,0)"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModuleQueryTest, ::testing::ValuesIn(kModuleQueries),
    [](const ::testing::TestParamInfo<ModuleQueryCase>& info) {
      return std::string(info.param.name);
    });

// An agent whose libraries have no instance yet (or have removed it): the
// module calls through no null pointer. Without the network instance the
// messages are not sent, logged once; without the configuration instance no
// engine module installs and the rule timer waits for a later StartTimers.
TEST_F(ManagerTest, AnAgentWithoutItsNetworkInstanceSendsNothingAndStops) {
  Started();
  CSingleton<CNetWork>::RemoveInstance();
  EXPECT_TRUE(Mgr()->StopQuarn());
  EXPECT_TRUE(Mgr()->StopQuarn());
  CSingleton<CNetWork>::NewInstance();
  EXPECT_THAT(Types(), IsEmpty());
  EXPECT_EQ(log_.Count("the agent's network library has no instance: "
                       "messages are not sent"),
            1);
  ASSERT_EQ(Mgr()->StartQuarn(), 1);
  EXPECT_THAT(Types(), Contains("T_MSG_QUARN_STATUS"));
}

TEST_F(ManagerTest, AnAgentWithoutItsConfigInstanceInstallsNothing) {
  Mgr();
  CSingleton<CKivorConfig>::RemoveInstance();
  EXPECT_EQ(Mgr()->StartQuarn(), 0);
  EXPECT_FALSE(sim_.IsInstalled(2));
  EXPECT_EQ(log_.Count("agent config is not available, install error."), 1);

  Mgr()->StartTimers();
  EXPECT_EQ(CQuarnMgrTestPeer::RuleTimer(), 0);
  EXPECT_TRUE(kvr::testing::TimerExists(CQuarnMgrTestPeer::StatusTimer()));
  EXPECT_TRUE(kvr::testing::TimerExists(CQuarnMgrTestPeer::FlushTimer()));
  EXPECT_EQ(log_.Count("agent config is not available: the waf rule timer is "
                       "not started"),
            1);

  CSingleton<CKivorConfig>::NewInstance();
  Mgr()->StartTimers();
  EXPECT_NE(CQuarnMgrTestPeer::RuleTimer(), 0);
  EXPECT_EQ(Mgr()->StartQuarn(), 1);
}

}  // namespace
}  // namespace kqtest
