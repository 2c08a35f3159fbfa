// A pushed WAF rule document end to end: custom rules, default rules and
// ports into the simulated engine through the real manager, the reply to
// the server, and the error-code report after a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/waf/WafRuleTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const char kReplyType[] = "T_MSG_PUSH_WAF_RULE_RSP";

class PushWafRuleTest : public WafFixture {
 protected:
  // As the host pushes: to the handler the manager made.
  void Push(const std::string& json) {
    Mgr();
    CSingleton<CWafRule>::GetInstance()->OnPushWafRule(Parse(json), doc_);
  }

  // The one reply the server got since the mark.
  std::string Reply() const {
    const std::vector<NetMessage> messages = Messages();
    if (messages.size() != 1u) {
      ADD_FAILURE() << messages.size() << " messages instead of one reply";
      return "";
    }
    EXPECT_EQ(messages[0].type, kReplyType);
    return messages[0].body;
  }
};

TEST_F(PushWafRuleTest, CompleteDocumentIsAppliedInOrder) {
  StartEngine();
  Push(R"({"port":"80|443","default_rule":[{"rule":"D"}],
           "custom_rule":[{"rule":"A"},{"rule":"B"}]})");

  // Custom rules first, then default rules, then ports, whatever the
  // document's member order; each count is of its own array only.
  const std::vector<EngineCall> changes = Changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].text, "load_rule(4,1,16)");
  EXPECT_EQ(changes[0].data, "totcnt=2\n\nA\n\nB\n\n");
  EXPECT_EQ(changes[1].text, "load_rule(4,0,13)");
  EXPECT_EQ(changes[1].data, "totcnt=1\n\nD\n\n");
  EXPECT_EQ(changes[2].text, "protect_ports(2,2)");

  EXPECT_EQ(Reply(), R"({"status":1,"err_msg":"success"})");
  EXPECT_THAT(Reports(), IsEmpty());
  const std::vector<LogRecord> records = log_.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].text, "on push waf rule");
  EXPECT_EQ(records[0].level, 4);
}

struct PushCase {
  const char* name;
  const char* json;
  std::vector<std::string> changes;  // engine calls that change rules or ports
  const char* reply;
};

// Test names and failures show the case's name, not its bytes.
void PrintTo(const PushCase& c, std::ostream* out) { *out << c.name; }

class PushOutcomeTest : public PushWafRuleTest,
                        public ::testing::WithParamInterface<PushCase> {};

TEST_P(PushOutcomeTest, ReplyTellsTheLastStepsOutcome) {
  const PushCase& c = GetParam();
  StartEngine();
  Push(c.json);
  EXPECT_THAT(ChangeTexts(), ElementsAreArray(c.changes));
  const std::string reply = Reply();
  EXPECT_EQ(reply, c.reply);

  // A failure is reported after the reply went out, with the reply's text.
  rapidjson::Document body;
  body.Parse(reply.c_str());
  ASSERT_TRUE(body.IsObject()) << reply;
  if (body["status"].GetInt() == 1) {
    EXPECT_THAT(Reports(), IsEmpty());
  } else {
    const std::vector<ErrorReport> reports = Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().text, std::string("Handle waf rule error,") +
                                       body["err_msg"].GetString());
    EXPECT_EQ(reports.back().messages_before, 1u);
  }
}

const PushCase kPushCases[] = {
    // Every step succeeds without a change, and the port step speaks last.
    {"EmptyObject", "{}", {}, R"({"status":1,"err_msg":"port rule is empty"})"},
    {"NullValue",
     "null",
     {},
     R"({"status":0,"err_msg":"waf rule data is empty"})"},
    {"ArrayValue",
     R"([{"custom_rule":[]}])",
     {},
     R"({"status":0,"err_msg":"waf rule data is not obj"})"},
    {"StringValue",
     R"("custom_rule")",
     {},
     R"({"status":0,"err_msg":"waf rule data is not obj"})"},
    {"NumberValue",
     "1",
     {},
     R"({"status":0,"err_msg":"waf rule data is not obj"})"},
    // The later members are not even looked at.
    {"CustomRuleIsNoArray",
     R"({"custom_rule":"A","default_rule":[],"port":"80"})",
     {},
     R"({"status":0,"err_msg":"rule format is invalid"})"},
    // Nothing is undone: the custom rules stay loaded.
    {"DefaultRulesFailAfterCustomRules",
     R"({"custom_rule":[{"rule":"A"}],"default_rule":[{"rule":""}],"port":"80"})",
     {"load_rule(4,1,13)"},
     R"({"status":0,"err_msg":"Invalid waf rule, can not be empty"})"},
    // An empty port text leaves the rule steps' outcome in the reply.
    {"EmptyPortAfterMissingDefaultRules",
     R"({"custom_rule":[{"rule":"A"}],"port":""})",
     {"load_rule(4,1,13)"},
     R"({"status":1,"err_msg":"rule 0 is empty"})"},
    {"EmptyPortAfterDefaultRules",
     R"({"default_rule":[{"rule":"D"}],"port":""})",
     {"load_rule(4,0,13)"},
     R"({"status":1,"err_msg":"success"})"},
    {"ClearedSetsAndNoPortText",
     R"({"custom_rule":[],"default_rule":[],"port":80})",
     {"free_rule(4,1)", "free_rule(4,0)"},
     R"({"status":1,"err_msg":"port rule is empty"})"},
    {"PortsOnly",
     R"({"port":"8080","other":{"x":1}})",
     {"protect_ports(2,1)"},
     R"({"status":1,"err_msg":"success"})"},
};

INSTANTIATE_TEST_SUITE_P(Documents, PushOutcomeTest,
                         ::testing::ValuesIn(kPushCases),
                         [](const ::testing::TestParamInfo<PushCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PushWafRuleTest, EngineRefusalOfPortsAfterLoadedRules) {
  StartEngine();
  sim_.Force("protect_ports", -9);
  Push(
      R"({"custom_rule":[{"rule":"A"}],"default_rule":[{"rule":"D"}],"port":"80"})");
  EXPECT_THAT(ChangeTexts(),
              ElementsAre("load_rule(4,1,13)", "load_rule(4,0,13)",
                          "protect_ports(2,1)"));
  EXPECT_EQ(Reply(),
            R"({"status":0,"err_msg":"set waf protect ports error:-9"})");
  const std::vector<ErrorReport> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  // The port update's own report comes while it runs, before the reply.
  EXPECT_EQ(reports[0].text, "set waf protect ports error:-9");
  EXPECT_EQ(reports[0].messages_before, 0u);
  EXPECT_EQ(reports[1].text,
            "Handle waf rule error,set waf protect ports error:-9");
  EXPECT_EQ(reports[1].messages_before, 1u);
}

TEST_F(PushWafRuleTest, StoppedEngineFailsTheFirstRuleStep) {
  Push(R"({"custom_rule":[{"rule":"A"}],"port":"80"})");
  EXPECT_EQ(Reply(),
            R"({"status":0,"err_msg":"quarn not started, update rule fail."})");
  EXPECT_THAT(ChangeTexts(), IsEmpty()) << "the ports are not tried";
  EXPECT_THAT(
      ErrorCodes::Texts(),
      ElementsAre(
          "Handle waf rule error,quarn not started, update rule fail."));
}

TEST_F(PushWafRuleTest, FailureIsStillReportedWhenTheReplyIsRefused) {
  ScopedEnv refuse("KIVOR_NET_REFUSE", "1");
  Push("[]");
  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_THAT(ErrorCodes::Texts(),
              ElementsAre("Handle waf rule error,waf rule data is not obj"));
}

TEST_F(PushWafRuleTest, DocumentArgumentIsNotRead) {
  StartEngine();
  rapidjson::Document other;
  other.Parse(R"({"custom_rule":"A"})");
  CSingleton<CWafRule>::GetInstance()->OnPushWafRule(other,
                                                     Parse(R"({"port":"80"})"));
  EXPECT_EQ(Reply(), R"({"status":1,"err_msg":"success"})");
}

TEST_F(PushWafRuleTest, ConcurrentPushesAreEachAnswered) {
  StartEngine();
  const char* documents[] = {
      R"({"custom_rule":[{"rule":"A"}],"port":"80"})",
      R"({"default_rule":[{"rule":"D"},{"rule":"E"}],"port":"443|8443"})",
  };
  const int kPushes = 20;
  std::vector<std::thread> threads;
  for (const char* json : documents) {
    threads.emplace_back([json] {
      // Each thread parses its own document, as the host would.
      rapidjson::Document doc;
      doc.Parse(json);
      for (int i = 0; i < kPushes; ++i) {
        CSingleton<CWafRule>::GetInstance()->OnPushWafRule(doc, doc);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  const std::vector<NetMessage> messages = Messages();
  ASSERT_EQ(messages.size(), 2u * kPushes);
  for (const NetMessage& m : messages) {
    EXPECT_EQ(m.type, kReplyType);
    EXPECT_EQ(m.body, R"({"status":1,"err_msg":"success"})");
  }
  EXPECT_EQ(Changes().size(), 4u * kPushes);
  EXPECT_THAT(Reports(), IsEmpty());
}

}  // namespace
}  // namespace kqtest
