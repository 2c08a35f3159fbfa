// What the module really sends validates against the schemas: each sender
// at the edges of its values, the rule hits through the engine callback
// with a real receipt time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine_event.h"
#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "events/WafReports.h"
#include "kivorQuarn/WafRule.h"
#include "manager/StatusReport.h"
#include "rapidjson/document.h"
#include "settings/QuarnConfig.h"
#include "tests/messages/MessageSchemas.h"
#include "tests/support/RuleHits.h"
#include "tests/support/TestSupport.h"

namespace kqmsg {
namespace {

class ModuleMessagesTest : public ::testing::Test {
 protected:
  // Every message sent so far validates; answers their types in order.
  std::vector<std::string> ValidSentTypes() {
    std::vector<std::string> types;
    for (const std::string& line : net_.Lines()) {
      std::string type;
      std::string error;
      EXPECT_EQ(CheckLine(schemas_, line, &type, &error), LineKind::kMessage)
          << line << "\n"
          << error;
      types.push_back(type);
    }
    return types;
  }

  kqtest::LogCapture log_;  // keeps the module's log lines out of the output
  kqtest::NetCapture net_;
  MessageSchemas schemas_;
};

TEST_F(ModuleMessagesTest, StatusAndPullRequest) {
  SendQuarnStatus(true);
  SendQuarnStatus(false);
  CSingleton<CQuarnConfig>::NewInstance();
  EXPECT_TRUE(CSingleton<CWafRule>::NewInstance()->PullWafRule());
  EXPECT_THAT(ValidSentTypes(),
              ::testing::ElementsAre("T_MSG_QUARN_STATUS", "T_MSG_QUARN_STATUS",
                                     "T_MSG_PULL_WAF_RULE"));
}

// Without a started engine: the documents that need none succeed, the rest
// fail with whatever the engine's state answers on this platform.
TEST_F(ModuleMessagesTest, PushRepliesOfEveryOutcome) {
  const char* const documents[] = {
      "{}",
      "null",
      "[1]",
      R"({"custom_rule":"A"})",
      R"({"custom_rule":[{"rule":""}]})",
      R"({"custom_rule":[{"rule":"A"}]})",
      R"({"custom_rule":[]})",
      R"({"port":""})",
      R"({"port":"80|443"})",
  };
  CWafRule* rules = CSingleton<CWafRule>::NewInstance();
  for (const char* text : documents) {
    rapidjson::Document doc;
    doc.Parse(text);
    ASSERT_FALSE(doc.HasParseError()) << text;
    rules->OnPushWafRule(doc, doc);
  }
  const std::vector<std::string> types = ValidSentTypes();
  EXPECT_EQ(types, std::vector<std::string>(9, "T_MSG_PUSH_WAF_RULE_RSP"));
}

WafRuleHit EdgeHit(int i) {
  const std::string rule_id = i == 0   ? std::string(40, 'r')
                              : i == 1 ? ""
                                       : "id\"" + std::to_string(i);
  const char kContent[] = "a \"q\"\nb\\ /c \x01\x1f\xe4\xb8\xad\xff\0z";
  const RuleHitView view{rule_id,
                         std::string_view(kContent, sizeof(kContent) - 1),
                         "2017-03-01 08:15:30",
                         i == 0 ? 2147483647 : 0,
                         i == 0 ? 0xFFFFFFFFu : 0,
                         i == 0 ? 0 : 0xFFFFFFFFu,
                         static_cast<uint16_t>(i == 0 ? 0xFFFF : 0),
                         static_cast<uint16_t>(i == 0 ? 0 : 0xFFFF),
                         i == 0 ? 0xFFFFFFFFu : 0};
  WafRuleHit hit;
  SerializeRuleHit(view, &hit.text);
  return hit;
}

TEST_F(ModuleMessagesTest, RuleHitBatchesAndDiagnosticsAtTheEdges) {
  for (size_t size : {1u, 20u}) {
    WafRuleHitList hits;
    for (size_t i = 0; i < size; ++i) {
      hits.push_back(
          LinkedPtr<WafRuleHit>(new WafRuleHit(EdgeHit(static_cast<int>(i)))));
    }
    ReportRuleHits(hits);
  }
  std::vector<int> totals(11, 0);
  totals[0] = -2147483647 - 1;
  totals[10] = 2147483647;
  ReportWafDiagnostic(totals);
  EXPECT_THAT(ValidSentTypes(),
              ::testing::ElementsAre("T_MSG_WAF_RULE_HIT", "T_MSG_WAF_RULE_HIT",
                                     "T_MSG_WAF_DIAGNOSTIC"));
}

// Through the callback as the engine calls it: the receipt time is the
// clock's, the batch the configured size, and a flush sends the rest.
TEST_F(ModuleMessagesTest, HitsDeliveredByTheEngine) {
  CQuarnConfig* settings = CSingleton<CQuarnConfig>::NewInstance();
  settings->SetWafPacketCount(20);
  settings->SetDiagnostic(1);
  CQuarnCallback* callback = CSingleton<CQuarnCallback>::NewInstance();
  for (int i = 0; i < 23; ++i) {
    quarnsim::EventRecord record = quarnsim::MakeRuleHitEvent(
        kqtest::HitWithId(std::to_string(100000 + i),
                          "GET /?id=1 union select 2 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(OnEngineEvent(record.data()), 0);
  }
  callback->FlushRuleHits();
  quarnsim::EventRecord diagnostic =
      quarnsim::MakeDiagnosticEvent(std::vector<int32_t>(11, 3));
  EXPECT_EQ(OnEngineEvent(diagnostic.data()), 0);
  EXPECT_THAT(ValidSentTypes(),
              ::testing::ElementsAre("T_MSG_WAF_RULE_HIT", "T_MSG_WAF_RULE_HIT",
                                     "T_MSG_WAF_DIAGNOSTIC"));
}

}  // namespace
}  // namespace kqmsg
