// One rule array of a pushed document into the engine, through the real
// manager and the simulated engine: the text the engine receives, the
// clearing of a rule set, and every way an array is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/waf/WafRuleTestUtil.h"

namespace kqtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RuleUpdateTest : public WafFixture {
 protected:
  // HandleWafRuleUpdate on the document `json`; err starts as "before".
  bool Update(const std::string& json, const std::string& key, int type) {
    err_ = "before";
    return CWafRuleTestPeer::HandleWafRuleUpdate(Parse(json), key, type, err_);
  }

  // A "custom_rule" update of rules the first `sizes[i]` bytes of `block`
  // is refused as too long for the engine's length: nothing reaches the
  // engine, and the failure is answered and logged.
  void ExpectRefusedAsTooLong(const std::string& block,
                              const std::vector<size_t>& sizes);

  std::string err_;
};

// A JSON text with `count` rules "r0", "r1", ... in key "custom_rule".
std::string ManyRules(int count) {
  std::string json = "{\"custom_rule\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ",";
    json += "{\"rule\":\"r" + std::to_string(i) + "\"}";
  }
  return json + "]}";
}

struct LoadCase {
  const char* name;
  std::string json;
  const char* key;
  int type;
  int rules;
  std::string text;  // what the engine receives
};

// Test names and failures show the case's name, not its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class RuleTextTest : public RuleUpdateTest,
                     public ::testing::WithParamInterface<LoadCase> {};

TEST_P(RuleTextTest, EngineReceivesTheWholeArrayAsOneText) {
  const LoadCase& c = GetParam();
  StartEngine();
  EXPECT_TRUE(Update(c.json, c.key, c.type));
  EXPECT_EQ(err_, "success");

  const std::string call = "load_rule(4," + std::to_string(c.type) + "," +
                           std::to_string(c.text.size()) + ")";
  const std::vector<EngineCall> changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].text, call);
  EXPECT_EQ(changes[0].data, c.text);

  const std::string trace = "recv waf rule type:" + std::to_string(c.type) +
                            " ,size : " + std::to_string(c.rules);
  std::vector<LogRecord> records = log_.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].text, trace);
  EXPECT_EQ(records[0].level, 4);
  EXPECT_EQ(log_.Count("load waf rule error"), 0);
}

const LoadCase kLoadCases[] = {
    {"TwoRules", R"({"custom_rule":[{"rule":"A"},{"rule":"B"}]})",
     "custom_rule", 1, 2, "totcnt=2\n\nA\n\nB\n\n"},
    {"OneDefaultRule", R"({"default_rule":[{"rule":"A"}]})", "default_rule", 0,
     1, "totcnt=1\n\nA\n\n"},
    // Nothing is escaped: the engine tells rules apart by count.
    {"LineFeedsInsideARule",
     R"({"custom_rule":[{"rule":"x\n\ny\n"},{"rule":"z"}]})", "custom_rule", 1,
     2, "totcnt=2\n\nx\n\ny\n\n\nz\n\n"},
    // The rule's full JSON length, not up to its first NUL.
    {"NulInsideARule", R"({"custom_rule":[{"rule":"a\u0000b"}]})",
     "custom_rule", 1, 1, std::string("totcnt=1\n\na\0b\n\n", 15)},
    {"OtherMembersIgnored",
     R"({"custom_rule":[{"id":7,"rule":"A","level":"high"}],"default_rule":5})",
     "custom_rule", 1, 1, "totcnt=1\n\nA\n\n"},
    // An element naming "rule" twice: its first, as for the check.
    {"FirstOfTwoRuleMembers", R"({"custom_rule":[{"rule":"A","rule":"B"}]})",
     "custom_rule", 1, 1, "totcnt=1\n\nA\n\n"},
    {"UnicodeKeptAsBytes", "{\"custom_rule\":[{\"rule\":\"\xC3\xA9\\u00e9\"}]}",
     "custom_rule", 1, 1, "totcnt=1\n\n\xC3\xA9\xC3\xA9\n\n"},
    {"CountOfTwoDigits", ManyRules(12), "custom_rule", 1, 12,
     "totcnt=12\n\nr0\n\nr1\n\nr2\n\nr3\n\nr4\n\nr5\n\nr6\n\nr7\n\nr8\n\nr9\n\n"
     "r10\n\nr11\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Arrays, RuleTextTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RuleUpdateTest, MissingMemberChangesNothing) {
  struct Case {
    const char* json;
    const char* key;
    int type;
    const char* err;
  };
  const Case cases[] = {
      {R"({"default_rule":[{"rule":"A"}]})", "custom_rule", 1,
       "rule 1 is empty"},
      {R"({"custom_rule":[{"rule":"A"}]})", "default_rule", 0,
       "rule 0 is empty"},
      // Found by its exact name only.
      {R"({"Custom_rule":[{"rule":"A"}],"custom_rule ":[]})", "custom_rule", 1,
       "rule 1 is empty"},
  };
  StartEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    log_.Clear();
    EXPECT_TRUE(Update(c.json, c.key, c.type));
    EXPECT_EQ(err_, c.err);
    const std::vector<LogRecord> records = log_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.err);
    EXPECT_EQ(records[0].level, 4);
  }
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(RuleUpdateTest, ValueThatIsNoObjectHasNoMembers) {
  // The push checks this first; the handlers must not look into it either
  // (RapidJSON asserts on a member lookup in anything but an object).
  for (const char* json :
       {"[{\"custom_rule\":[]}]", "\"custom_rule\"", "null"}) {
    SCOPED_TRACE(json);
    EXPECT_TRUE(Update(json, "custom_rule", 1));
    EXPECT_EQ(err_, "rule 1 is empty");
    std::string err;
    EXPECT_TRUE(CWafRuleTestPeer::HandleWafPortUpdate(Parse(json), err));
    EXPECT_EQ(err, "port rule is empty");
  }
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(RuleUpdateTest, MemberThatIsNoArrayIsRefusedSilently) {
  StartEngine();
  for (const char* value : {"\"A\"", "{\"rule\":\"A\"}", "1", "null", "true"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(Update(std::string("{\"custom_rule\":") + value + "}",
                        "custom_rule", 1));
    EXPECT_EQ(err_, "rule format is invalid");
  }
  EXPECT_THAT(log_.Texts(), IsEmpty());
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(RuleUpdateTest, OneBadElementKeepsTheWholeArrayFromTheEngine) {
  struct Case {
    const char* rules;
    const char* err;
  };
  const Case cases[] = {
      {"[1]", "rule format is invalid"},
      {"[\"A\"]", "rule format is invalid"},
      {"[[{\"rule\":\"A\"}]]", "rule format is invalid"},
      {"[null]", "rule format is invalid"},
      {"[{}]", "rule format is invalid"},
      {"[{\"Rule\":\"A\"}]", "rule format is invalid"},
      {"[{\"rule\":1}]", "rule format is invalid"},
      {"[{\"rule\":null}]", "rule format is invalid"},
      {"[{\"rule\":[\"A\"]}]", "rule format is invalid"},
      {"[{\"rule\":\"\"}]", "Invalid waf rule, can not be empty"},
      // The good ones before the bad one do not reach the engine either.
      {"[{\"rule\":\"A\"},{\"rule\":\"\"}]",
       "Invalid waf rule, can not be empty"},
      {"[{\"rule\":\"A\"},{\"rule\":\"B\"},5]", "rule format is invalid"},
      // The walk stops at the first bad element.
      {"[{\"rule\":\"\"},{\"rule\":5}]", "Invalid waf rule, can not be empty"},
      {"[{\"rule\":5},{\"rule\":\"\"}]", "rule format is invalid"},
  };
  StartEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    log_.Clear();
    EXPECT_FALSE(Update(std::string("{\"default_rule\":") + c.rules + "}",
                        "default_rule", 0));
    EXPECT_EQ(err_, c.err);
    const std::vector<LogRecord> records = log_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.err);
    EXPECT_EQ(records[0].level, 2);
  }
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(RuleUpdateTest, EmptyArrayClearsTheRuleSet) {
  StartEngine();
  EXPECT_TRUE(Update(R"({"default_rule":[]})", "default_rule", 0));
  EXPECT_EQ(err_, "success");
  EXPECT_THAT(ChangeTexts(), ElementsAre("free_rule(4,0)"));
  EXPECT_THAT(log_.Records(),
              ElementsAre(Line(4, Where::kSource, "rule 0 size==0,clear..."),
                          Line(4, Where::kReady, "clear success")));

  Mark();
  EXPECT_TRUE(Update(R"({"custom_rule":[]})", "custom_rule", 1));
  EXPECT_THAT(ChangeTexts(), ElementsAre("free_rule(4,1)"));
  EXPECT_THAT(log_.Records(),
              ElementsAre(Line(4, Where::kSource, "rule 1 size==0,clear..."),
                          Line(4, Where::kReady, "clear success")));
}

TEST_F(RuleUpdateTest, EngineRefusalsReachTheCaller) {
  struct Case {
    const char* json;
    const char* entry;
    int code;
    const char* err;
    std::vector<std::string> failure_lines;  // level 2, in order
  };
  const Case cases[] = {
      {R"({"custom_rule":[{"rule":"A"}]})",
       "load_rule",
       -7,
       "set rule to engine fail: -7",
       {"set rule to engine fail: -7", "load waf rule error"}},
      {R"({"custom_rule":[]})",
       "free_rule",
       -5,
       "clear rule fail: -5",
       {"clear rule fail: -5"}},
  };
  StartEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    log_.Clear();
    sim_.Force(c.entry, c.code);
    EXPECT_FALSE(Update(c.json, "custom_rule", 1));
    EXPECT_EQ(err_, c.err);
    std::vector<std::string> failures;
    for (const LogRecord& r : log_.Records()) {
      if (r.level == 2) failures.push_back(r.text);
    }
    EXPECT_EQ(failures, c.failure_lines);
    sim_.ClearForced(nullptr);
  }
}

// A "custom_rule" array whose rules are the first `sizes[i]` bytes of
// `block`, which the document refers to instead of copying: rules that add
// up to gigabytes while the test holds only the block.
void AddReferencedRules(rapidjson::Document* doc, const std::string& block,
                        const std::vector<size_t>& sizes) {
  rapidjson::Value rules(rapidjson::kArrayType);
  for (size_t size : sizes) {
    rapidjson::Value element(rapidjson::kObjectType);
    element.AddMember(
        "rule",
        rapidjson::Value(rapidjson::StringRef(
            block.data(), static_cast<rapidjson::SizeType>(size))),
        doc->GetAllocator());
    rules.PushBack(element, doc->GetAllocator());
  }
  doc->AddMember("custom_rule", rules, doc->GetAllocator());
}

void RuleUpdateTest::ExpectRefusedAsTooLong(const std::string& block,
                                            const std::vector<size_t>& sizes) {
  rapidjson::Document doc(rapidjson::kObjectType);
  AddReferencedRules(&doc, block, sizes);
  Mark();
  err_ = "before";
  EXPECT_FALSE(
      CWafRuleTestPeer::HandleWafRuleUpdate(doc, "custom_rule", 1, err_));
  EXPECT_EQ(err_, "waf rule text is too long");
  EXPECT_THAT(log_.Records(),
              Contains(Line(2, Where::kSource, "waf rule text is too long")));
  EXPECT_THAT(Calls(), IsEmpty());
}

// The engine takes the text's length as a signed 32-bit number: a rule set
// whose text would pass it never reaches the engine. Every rule here is the
// same block, so the rules add up to 2^31 bytes while the test holds only
// one of them.
TEST_F(RuleUpdateTest, ATextTooLongForTheEnginesLengthIsRefused) {
  const size_t kRuleSize = size_t{1} << 25;
  const size_t kRules = (size_t{1} << 31) / kRuleSize;
  const std::string block(kRuleSize, 'a');
  StartEngine();
  ExpectRefusedAsTooLong(block, std::vector<size_t>(kRules, kRuleSize));
}

// The last rule itself fits the engine's length, its two line feeds do not:
// the text is refused all the same, with no byte of it written.
TEST_F(RuleUpdateTest, ALastSeparatorPastTheEnginesLengthIsRefused) {
  const size_t kRuleSize = size_t{1} << 25;
  const size_t kRules = 64;
  const char kHeader[] = "totcnt=64\n\n";
  const size_t kMaxText = 2147483647;  // the engine's largest length
  const std::string block(kRuleSize, 'a');
  StartEngine();
  for (size_t past : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(past);
    // Header, 63 full rules and a shorter last one, each with its two line
    // feeds, come to `past` bytes more than the engine takes.
    std::vector<size_t> sizes(kRules - 1, kRuleSize);
    const size_t before_last =
        (sizeof(kHeader) - 1) + (kRules - 1) * (kRuleSize + 2);
    sizes.push_back(kMaxText + past - before_last - 2);
    ASSERT_LE(sizes.back(), kRuleSize);
    ExpectRefusedAsTooLong(block, sizes);
  }
}

TEST_F(RuleUpdateTest, StoppedEngineRefusesLoadAndClear) {
  // The engine library is there, but no engine was started.
  EXPECT_FALSE(Update(R"({"custom_rule":[{"rule":"A"}]})", "custom_rule", 1));
  EXPECT_EQ(err_, "quarn not started, update rule fail.");
  EXPECT_EQ(log_.Count("load waf rule error"), 1);

  EXPECT_FALSE(Update(R"({"custom_rule":[]})", "custom_rule", 1));
  EXPECT_EQ(err_, "quarn not started, clear rule fail.");

  EXPECT_THAT(ChangeTexts(), IsEmpty());
}

TEST_F(RuleUpdateTest, EmptyListIsNoEngineCall) {
  StartEngine();
  std::list<std::string> none;
  std::string err = "before";
  EXPECT_TRUE(CWafRuleTestPeer::NotifyRuleUpdate(none, 1, err));
  EXPECT_EQ(err, "before");
  EXPECT_THAT(Calls(), IsEmpty());
}

// A list of rules, as the handler's own callers hand it over, goes to the
// engine as one text, each rule whole; a refusal is logged and told.
TEST_F(RuleUpdateTest, AListGoesToTheEngineAsOneText) {
  StartEngine();
  std::list<std::string> rules = {"A", std::string("b\0c", 3), "DE"};
  const std::string text("totcnt=3\n\nA\n\nb\0c\n\nDE\n\n", 22);
  std::string err;
  EXPECT_TRUE(CWafRuleTestPeer::NotifyRuleUpdate(rules, 0, err));
  EXPECT_EQ(err, "success");
  std::vector<EngineCall> changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].text, "load_rule(4,0,22)");
  EXPECT_EQ(changes[0].data, text);

  Mark();
  sim_.Force("load_rule", -7);
  EXPECT_FALSE(CWafRuleTestPeer::NotifyRuleUpdate(rules, 1, err));
  EXPECT_EQ(err, "set rule to engine fail: -7");
  EXPECT_THAT(log_.Records(),
              Contains(Line(2, Where::kSource, "load waf rule error")));
  changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].text, "load_rule(4,1,22)");
}

TEST_F(RuleUpdateTest, ClearRuleClearsTheWafModulesSet) {
  StartEngine();
  std::string err;
  EXPECT_TRUE(CWafRuleTestPeer::ClearRule(1, err));
  EXPECT_EQ(err, "success");
  EXPECT_THAT(ChangeTexts(), ElementsAre("free_rule(4,1)"));
}

}  // namespace
}  // namespace kqtest
