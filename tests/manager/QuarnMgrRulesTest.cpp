// The manager's rule and port operations: the records handed to the engine
// and the texts left for the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Taking unsigned values lets the tables write bytes such as 0xBB without a narrowing error. Each
// is cut to one char, and push_back keeps the zero bytes, at which a string built from a plain
// literal would end.
std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (unsigned b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST_F(ManagerTest, UpdateRuleHandsTheEngineTheRecord) {
  Started();
  const std::string text = "totcnt=1\n\nid:A;action:1;contains:B\n\n";
  // The length passed below is a literal, so it is pinned to the text first: 10 bytes of header,
  // 24 of rule and 2 closing newlines.
  ASSERT_EQ(text.size(), 36u);
  std::string result = "left over";
  EXPECT_TRUE(Mgr()->OnUpdateRule(4, 1, text.c_str(), 36, result));
  EXPECT_EQ(result, "success");
  std::vector<std::string> calls = Calls();
  ASSERT_THAT(calls, ElementsAre("is_engine_dead()", "load_rule(4,1,36)"));
  // The liveness probe is the first call after the mark and load_rule the second, hence the offset
  // of one.
  EXPECT_EQ(sim_.CallData(static_cast<int>(mark_) + 1), text);
  EXPECT_THAT(log_.Records(), ElementsAre(Line(4, Where::kReady,
                                               "set rule to engine success")));
}

TEST_F(ManagerTest, RuleOperationFailures) {
  struct Case {
    const char* what;
    bool clear;
    bool supported;
    bool started;
    const char* forced_entry;  // null: none
    int forced;
    const char* result;
  };
  const Case cases[] = {
      {"update, unsupported", false, false, true, nullptr, 0,
       "load rule os is not support"},
      {"clear, unsupported", true, false, true, nullptr, 0,
       "clear rule os is not support"},
      {"update, not started", false, true, false, nullptr, 0,
       "quarn not started, update rule fail."},
      {"clear, not started", true, true, false, nullptr, 0,
       "quarn not started, clear rule fail."},
      {"update, engine refuses", false, true, true, "load_rule", -5,
       "set rule to engine fail: -5"},
      {"clear, engine refuses", true, true, true, "free_rule", -5,
       "clear rule fail: -5"},
  };
  Started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forced answers outlive a row: without this, the is_engine_dead of the "not started" rows
    // would also stop the "engine refuses" rows before they reach load_rule or free_rule.
    sim_.ClearForced(nullptr);
    // Started() ran before the loop, so "not started" here means an engine that reports itself
    // dead.
    if (!c.started) sim_.Force("is_engine_dead", 1);
    if (c.forced_entry != nullptr) sim_.Force(c.forced_entry, c.forced);
    FakeOsVersion::Set(NtVersion(6, 1));
    // The platform answer is kept per process: play it through a fresh
    // config.
    CSingleton<CQuarnConfig>::RemoveInstance();
    CSingleton<CQuarnConfig>::NewInstance();
    // The unsupported version goes in after the new config exists and before the operation asks
    // for it; the next row sets 6.1 again.
    if (!c.supported) FakeOsVersion::Set(NtVersion(5, 1));
    Mark();

    std::string result = "left over";
    const std::string text = "totcnt=1\n\nA\n\n";
    const bool ok =
        c.clear ? Mgr()->OnClearRule(4, 0, result)
                : Mgr()->OnUpdateRule(4, 1, text.c_str(),
                                      static_cast<int>(text.size()), result);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, c.result);
    std::vector<LogRecord> records = log_.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().text, c.result);
    EXPECT_EQ(records.back().level, 2);
    // The platform is checked before the engine is touched, so not even the is_engine_dead probe
    // may appear.
    if (!c.supported) {
      EXPECT_THAT(Calls(), IsEmpty());
    }
  }
}

TEST_F(ManagerTest, ClearRuleClearsTheType) {
  Started();
  std::string result;
  EXPECT_TRUE(Mgr()->OnClearRule(4, 0, result));
  EXPECT_EQ(result, "success");
  EXPECT_THAT(Calls(), ElementsAre("is_engine_dead()", "free_rule(4,0)"));
  EXPECT_THAT(log_.Records(),
              ElementsAre(Line(4, Where::kReady, "clear success")));
}

// Started() is left out on purpose: an engine never brought up gives the caller the same text as
// one that died later.
TEST_F(ManagerTest, UnloadableEngineIsReportedByTheRuleOperations) {
  sim_.Force("is_engine_dead", 1);
  std::string result;
  EXPECT_FALSE(Mgr()->OnClearRule(4, 0, result));
  EXPECT_EQ(result, "quarn not started, clear rule fail.");
}

TEST_F(ManagerTest, PortRecords) {
  struct Case {
    std::list<unsigned int> ports;
    std::string record;
    const char* call;
  };
  // A record is the value 2 and the port count, four bytes each with the low byte first, then two
  // bytes per port with the high byte first: 443 is 0x01BB, sent as 01 BB. Ports keep only their
  // low 16 bits, so 65616 (65536 + 80) goes out as 00 50. Zero and duplicates are neither dropped
  // nor merged, and an empty list still sends the eight-byte head.
  const Case cases[] = {
      {{80, 443},
       Bytes({2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x50, 0x01, 0xBB}),
       "protect_ports(2,2)"},
      {{}, Bytes({2, 0, 0, 0, 0, 0, 0, 0}), "protect_ports(2,0)"},
      {{65616},
       Bytes({2, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x50}),
       "protect_ports(2,1)"},
      {{0, 8080, 8080},
       Bytes({2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x1F, 0x90, 0x1F, 0x90}),
       "protect_ports(2,3)"},
  };
  Started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Mark();
    // Unlike the rule operations, which write "success", a port update that works leaves the
    // caller's text alone.
    std::string result = "untouched";
    EXPECT_TRUE(Mgr()->OnUpdateWafProtectPort(c.ports, result));
    EXPECT_EQ(result, "untouched");
    ASSERT_THAT(Calls(), ElementsAre(c.call));
    // No liveness probe precedes protect_ports, so its data sits at the mark itself.
    EXPECT_EQ(sim_.CallData(static_cast<int>(mark_)), c.record);
    EXPECT_EQ(log_.Texts(),
              std::vector<std::string>{"setting waf ports,size: " +
                                       std::to_string(c.ports.size())});
  }
}

TEST_F(ManagerTest, FailedPortUpdateReplacesTheTextAndReportsIt) {
  Started();
  sim_.Force("protect_ports", -12);
  std::string result = "before";
  EXPECT_FALSE(Mgr()->OnUpdateWafProtectPort({80}, result));
  EXPECT_EQ(result, "set waf protect ports error:-12");
  EXPECT_EQ(ErrorCodes::Texts(),
            std::vector<std::string>{"set waf protect ports error:-12"});
}

TEST_F(ManagerTest, PortUpdateWithoutEngineLibraryFailsCleanly) {
  std::string result;
  EXPECT_FALSE(Mgr()->OnUpdateWafProtectPort({80}, result));
  EXPECT_EQ(result, "set waf protect ports error:" +
                        std::to_string(CQuarnApiWrapper::kNotLoaded));
  // The whole call log is checked, not just the part after a mark: the update neither loads the
  // library on demand nor reaches the engine.
  EXPECT_THAT(sim_.Calls(), IsEmpty());
}

}  // namespace
}  // namespace kqtest
