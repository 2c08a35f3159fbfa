// The rule pull request: sent only while the WAF is switched on, answered
// with what the agent's network library said.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/waf/WafRuleTestUtil.h"

namespace kqtest {
namespace {

using ::testing::IsEmpty;

// No manager: the host may pull before it made one, and the settings are
// then at their defaults.
class PullWafRuleTest : public ::testing::Test {
 protected:
  CWafRule* Rule() { return CSingleton<CWafRule>::NewInstance(); }
  CQuarnConfig* Config() { return CSingleton<CQuarnConfig>::NewInstance(); }

  LogCapture log_;
  NetCapture net_;
};

TEST_F(PullWafRuleTest, SendsOneFullPackageRequest) {
  EXPECT_TRUE(Rule()->PullWafRule());

  const std::vector<NetMessage> messages = net_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, "T_MSG_PULL_WAF_RULE");
  EXPECT_EQ(messages[0].body, "{\"full_package\":1}");

  const std::vector<LogRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "pull waf rule");
  EXPECT_EQ(records[0].level, 4);
  EXPECT_EQ(records[0].where.rfind("WafRule.cpp:", 0), 0u) << records[0].where;
}

TEST_F(PullWafRuleTest, RefusedRequestAnswersFalse) {
  ScopedEnv refuse("KIVOR_NET_REFUSE", "1");
  EXPECT_FALSE(Rule()->PullWafRule());
  EXPECT_THAT(net_.Messages(), IsEmpty());
  EXPECT_EQ(log_.Count("pull waf rule"), 1) << "the attempt is still traced";
}

TEST_F(PullWafRuleTest, NothingWhileEitherSwitchIsOff) {
  struct Case {
    bool quarn;
    bool waf;
  };
  for (const Case& c :
       {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << "quarn " << c.quarn << " waf " << c.waf);
    Config()->SetEnableQuarn(c.quarn);
    Config()->SetEnableWaf(c.waf);
    EXPECT_FALSE(Rule()->PullWafRule());
    EXPECT_THAT(log_.Texts(), IsEmpty());
    EXPECT_THAT(net_.Messages(), IsEmpty());
  }
  // Both back on: the switches are read at every call.
  Config()->SetEnableQuarn(true);
  Config()->SetEnableWaf(true);
  EXPECT_TRUE(Rule()->PullWafRule());
  EXPECT_EQ(net_.Messages().size(), 1u);
}

}  // namespace
}  // namespace kqtest
