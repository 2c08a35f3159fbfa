// The body schemas and the checks built on them: the documented examples
// pass, bodies the module could not have sent fail with the right reason,
// and the command reports each failing line by file and line.
#include "tests/messages/MessageSchemas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace kqmsg {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Exercises the message checks from the smallest unit up: single body texts, single lines, whole
// host outputs and Markdown texts, and at last the command run on real files. HitObject, Batch and
// Diagnostic build body texts; two BodyCase tables pair such texts with an expected part of the
// error, and one parameterized test sends both tables through ValidateBodyText. The fixture
// MessageSchemasTest holds the compiled schemas, and BodyTest and ValidateCommandTest derive from
// it. The builders run while the tables are initialized, before main.
const char kPull[] = "T_MSG_PULL_WAF_RULE";
const char kReply[] = "T_MSG_PUSH_WAF_RULE_RSP";
const char kStatus[] = "T_MSG_QUARN_STATUS";
const char kHit[] = "T_MSG_WAF_RULE_HIT";
const char kDiag[] = "T_MSG_WAF_DIAGNOSTIC";

// One hit object, members in the module's order, with one member's value
// text replaced (or the member left out when `value` is null).
std::string HitObject(const std::string& member = "", const char* value = "") {
  // This order is part of the expected result: the checks reject a hit whose members stand in
  // another order, so a moved name makes the valid hit cases fail.
  const char* const names[] = {"rule_id", "len", "content", "sip",    "sport",
                               "dport",   "dip", "action",  "hittime"};
  // Pairs with `names` by index, so the two arrays have to change together. The entries are raw
  // JSON text, which is why strings carry their own quotes. The 6 is the length of "GET /x", but
  // cases that replace "content" leave it at 6, and EscapedContent still counts as valid: the two
  // members are not compared.
  const char* const values[] = {
      "\"100001\"", "6",     "\"GET /x\"",
      "3232235786", "51000", "80",
      "167772165",  "1",     "\"2017-03-01 08:15:30\""};
  std::string text = "{";
  for (int i = 0; i < 9; ++i) {
    // With the default empty `member` nothing matches and the hit stays as listed. A misspelled
    // name has the same effect without any error, so a case meant to be invalid would then get a
    // valid hit.
    const bool replaced = member == names[i];
    if (replaced && value == nullptr) continue;
    // The size is 1 while only the brace is written. Testing it instead of `i` keeps the commas
    // right even when the first member is left out.
    if (text.size() > 1) text += ",";
    // The value is pasted in unchecked, so it may hold more than one value: HitExtraMember passes
    // a time followed by ,"sequence":1 and so gets a tenth member.
    text +=
        std::string("\"") + names[i] + "\":" + (replaced ? value : values[i]);
  }
  return text + "}";
}

// `count` and `hits` are separate so that a case can break one rule at a time. Batch(21, 20)
// exceeds only the limit of "count", Batch(20, 21) only that of "payload", and Batch(2, 1) keeps
// both limits and fails on the comparison of the two. Batch(0, 0) gives {"count":0,"payload":[]}.
std::string Batch(int count, int hits, const std::string& hit = HitObject()) {
  std::string text = "{\"count\":" + std::to_string(count) + ",\"payload\":[";
  for (int i = 0; i < hits; ++i) text += (i ? "," : "") + hit;
  return text + "]}";
}

// The diagnostic body with the totals 0..10, one member renamed, dropped
// (null) or given another value text.
std::string Diagnostic(const std::string& member = "", const char* value = "",
                       const char* rename = nullptr) {
  const char* const names[] = {"checksafe",     "pkt2short",    "requfrag",
                               "requuribrk",    "requflinebrk", "requheadefrag",
                               "postmissbody",  "putmissbody",  "respofrag",
                               "respomissbody", "outofrate"};
  std::string text = "{";
  for (int i = 0; i < 11; ++i) {
    const bool chosen = member == names[i];
    // Leaves the loop step before `value` is dereferenced below, so a null pointer is never read
    // there.
    if (chosen && value == nullptr) continue;
    if (text.size() > 1) text += ",";
    // A rename changes the name but keeps position and number: Diagnostic("requfrag", "",
    // "reqfrag") writes "reqfrag":2 as the third member.
    const std::string name = chosen && rename != nullptr ? rename : names[i];
    // An empty `value` means "keep the index as the total", unlike in HitObject, where it would
    // leave the member without a value. The totals differ from each other, 0 for "checksafe" up to
    // 10 for "outofrate". The cases put 2147483647 here as the highest accepted total and
    // 2147483648 as the first one rejected.
    text += "\"" + name +
            "\":" + (chosen && *value ? std::string(value) : std::to_string(i));
  }
  return text + "}";
}

// GoogleTest builds a new fixture object for every test, and for every parameter of BodyTest, so
// the schemas are compiled again each time and no test depends on what another one did.
class MessageSchemasTest : public ::testing::Test {
 protected:
  MessageSchemas schemas_;
};

TEST_F(MessageSchemasTest, EveryMessageTypeHasAWellFormedSchema) {
  EXPECT_EQ(schemas_.LoadError(), "");
  // ElementsAre also compares the order, which is the sorted one of Types(): "..._WAF_DIAGNOSTIC"
  // comes before "..._WAF_RULE_HIT", although the constants above are declared the other way
  // round. A new schema fails here until its type is added to the list.
  EXPECT_THAT(schemas_.Types(),
              ElementsAre(kPull, kReply, kStatus, kDiag, kHit));
}

TEST_F(MessageSchemasTest, EveryExampleOfTheMessageDocumentIsValid) {
  const FileReport report = CheckMarkdown(schemas_, MessagesMarkdown());
  // ADD_FAILURE does not end the test, so one run reports all faulty examples, each with its line
  // in the document.
  for (const Finding& finding : report.findings) {
    ADD_FAILURE() << "docs/messages.md:" << finding.line << ": "
                  << finding.text;
  }
  // The document may show a type several times. The set reduces that to once, so a count of 1
  // below means "at least one valid example"; an example that failed its checks does not count.
  const std::set<std::string> seen(report.types.begin(), report.types.end());
  for (const std::string& type : schemas_.Types()) {
    EXPECT_EQ(seen.count(type), 1u) << "no example of " << type;
  }
}

// One row of the tables below. `body` is a std::string, not a pointer, because many rows take it
// from Batch or Diagnostic, whose results are temporaries that end with the table's
// initialization. `name` becomes part of the test's name and must suit CaseName.
struct BodyCase {
  const char* name;
  const char* type;
  std::string body;
  const char* reason;  // a part of the error text; null: the body is valid
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// BodyCase. Without it a parameter would be printed as a dump of its bytes.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

// Exactly the longest accepted "rule_id": FortyByteRuleId passes with these 40 characters, and
// HitRuleIdAbove40 appends an "x" and fails at 41. It must stay above both tables, since objects
// of one source file are initialized in the order of their definition and the tables read it while
// they are built.
const std::string kLongId(40, 'r');

// Bodies at the edges of what the module sends: all valid.
const BodyCase kValidBodies[] = {
    {"PullRequest", kPull, R"({"full_package":1})", nullptr},
    {"StatusAlive", kStatus, R"({"waf_alive":1})", nullptr},
    {"StatusDead", kStatus, R"({"waf_alive":0})", nullptr},
    {"ReplySuccess", kReply, R"({"status":1,"err_msg":"success"})", nullptr},
    {"ReplyNoPorts", kReply, R"({"status":1,"err_msg":"port rule is empty"})",
     nullptr},
    {"ReplyNoDefaultRules", kReply,
     R"({"status":1,"err_msg":"rule 0 is empty"})", nullptr},
    {"ReplyNotAnObject", kReply,
     R"({"status":0,"err_msg":"waf rule data is not obj"})", nullptr},
    {"ReplyEngineCode", kReply,
     R"({"status":0,"err_msg":"set rule to engine fail: -22"})", nullptr},
    {"ReplyClearCode", kReply, R"({"status":0,"err_msg":"clear rule fail: 5"})",
     nullptr},
    {"ReplyPortsNotLoaded", kReply,
     R"({"status":0,"err_msg":"set waf protect ports error:-1000"})", nullptr},
    {"ReplyPushFailedInside", kReply,
     R"({"status":0,"err_msg":"waf rule push failed: a length error"})",
     nullptr},
    {"OneHit", kHit, Batch(1, 1), nullptr},
    {"TwentyHits", kHit, Batch(20, 20), nullptr},
    {"HighestAddressesPortsAction", kHit,
     Batch(
         1, 1,
         R"({"rule_id":"","len":0,"content":"","sip":4294967295,"sport":65535,)"
         R"("dport":0,"dip":0,"action":4294967295,"hittime":"1999-12-31 23:59:60"})"),
     nullptr},
    {"FortyByteRuleId", kHit,
     Batch(1, 1, HitObject("rule_id", ("\"" + kLongId + "\"").c_str())),
     nullptr},
    {"EscapedContent", kHit,
     Batch(1, 1,
           HitObject(
               "content",
               "\"a \\\"q\\\"\\nb\\\\ /c \\u0001\xe4\xb8\xad\xff\\u0000z\"")),
     nullptr},
    {"DiagnosticTotals", kDiag, Diagnostic(), nullptr},
    {"DiagnosticWrappedTotals", kDiag, Diagnostic("requuribrk", "-2147483648"),
     nullptr},
    {"DiagnosticHighestTotal", kDiag, Diagnostic("outofrate", "2147483647"),
     nullptr},
};

// Bodies the module could not have sent, each with the reason it fails.
const BodyCase kInvalidBodies[] = {
    {"UnknownType", "T_MSG_WAF_RULE", R"({"full_package":1})", "no schema"},
    {"NotJson", kPull, R"({"full_package":1)", "no JSON"},
    {"TrailingText", kPull, R"({"full_package":1}x)", "no JSON"},
    {"TrailingSpace", kPull, R"({"full_package":1} )",
     "not written as the module writes"},
    {"NotAnObject", kPull, "[1]", "\"type\" fails at #"},
    {"PullMissingMember", kPull, "{}", "missing \"full_package\""},
    {"PullExtraMember", kPull, R"({"full_package":1,"delta":0})",
     "\"additionalProperties\" fails at #/delta"},
    {"PullZero", kPull, R"({"full_package":0})",
     "\"enum\" fails at #/full_package"},
    {"PullBoolean", kPull, R"({"full_package":true})",
     "\"type\" fails at #/full_package"},
    {"PullDouble", kPull, R"({"full_package":1.0})", "\"type\" fails"},
    {"StatusTwo", kStatus, R"({"waf_alive":2})",
     "\"enum\" fails at #/waf_alive"},
    {"StatusBoolean", kStatus, R"({"waf_alive":true})", "\"type\" fails"},
    {"StatusText", kStatus, R"({"waf_alive":"1"})", "\"type\" fails"},
    {"StatusSpaced", kStatus, R"({"waf_alive": 1})",
     "not written as the module writes"},
    {"ReplyMissingText", kReply, R"({"status":1})", "missing \"err_msg\""},
    {"ReplyStatusTwo", kReply, R"({"status":2,"err_msg":"success"})",
     "\"enum\" fails"},
    {"ReplyTextNumber", kReply, R"({"status":0,"err_msg":5})",
     "\"type\" fails at #/err_msg"},
    {"ReplyOutOfOrder", kReply, R"({"err_msg":"success","status":1})",
     "\"status\" of # stands after \"err_msg\""},
    {"ReplySuccessWithFailureText", kReply,
     R"({"status":1,"err_msg":"set waf protect ports error:-9"})", "\"oneOf\""},
    {"ReplyFailureWithSuccessText", kReply,
     R"({"status":0,"err_msg":"success"})", "\"oneOf\""},
    {"ReplyFailureWithoutCode", kReply,
     R"({"status":0,"err_msg":"set rule to engine fail: x"})", "\"oneOf\""},
    {"ReplyFailureEmptyText", kReply, R"({"status":0,"err_msg":""})",
     "\"oneOf\""},
    {"ReplyPushFailedOtherwise", kReply,
     R"({"status":0,"err_msg":"waf rule push failed: x"})", "\"oneOf\""},
    {"ReplySuccessWithPushFailure", kReply,
     R"({"status":1,"err_msg":"waf rule push failed: out of memory"})",
     "\"oneOf\""},
    {"DiagnosticMissingCounter", kDiag, Diagnostic("outofrate", nullptr),
     "missing \"outofrate\""},
    {"DiagnosticRenamedCounter", kDiag, Diagnostic("requfrag", "", "reqfrag"),
     "\"additionalProperties\" fails at #/reqfrag"},
    {"DiagnosticAboveInt32", kDiag, Diagnostic("checksafe", "2147483648"),
     "\"maximum\" fails at #/checksafe"},
    {"DiagnosticBelowInt32", kDiag, Diagnostic("checksafe", "-2147483649"),
     "\"minimum\" fails at #/checksafe"},
    {"DiagnosticDouble", kDiag, Diagnostic("postmissbody", "1.5"),
     "\"type\" fails"},
    {"DiagnosticOutOfOrder", kDiag,
     R"({"pkt2short":1,"checksafe":0,"requfrag":2,"requuribrk":3,"requflinebrk":4,)"
     R"("requheadefrag":5,"postmissbody":6,"putmissbody":7,"respofrag":8,)"
     R"("respomissbody":9,"outofrate":10})",
     "\"checksafe\" of # stands after \"pkt2short\""},
    {"HitEmptyBatch", kHit, Batch(0, 0), "\"minimum\" fails at #/count"},
    {"HitCountAboveTwenty", kHit, Batch(21, 20),
     "\"maximum\" fails at #/count"},
    {"HitTwentyOneHits", kHit, Batch(20, 21),
     "\"maxItems\" fails at #/payload"},
    {"HitCountMismatch", kHit, Batch(2, 1),
     "\"count\" is 2 but \"payload\" holds 1 hits"},
    {"HitPayloadNotArray", kHit, R"({"count":1,"payload":{}})",
     "\"type\" fails at #/payload"},
    {"HitMissingTime", kHit, Batch(1, 1, HitObject("hittime", nullptr)),
     "missing \"hittime\""},
    {"HitExtraMember", kHit,
     Batch(1, 1,
           HitObject("hittime", "\"2017-03-01 08:15:30\",\"sequence\":1")),
     "\"additionalProperties\" fails at #/payload/0/sequence"},
    {"HitPortAbove16Bits", kHit, Batch(1, 1, HitObject("sport", "65536")),
     "\"maximum\" fails at #/payload/0/sport"},
    {"HitNegativeAddress", kHit, Batch(1, 1, HitObject("sip", "-1062731510")),
     "\"minimum\" fails at #/payload/0/sip"},
    {"HitDottedAddress", kHit, Batch(1, 1, HitObject("dip", "\"10.0.0.5\"")),
     "\"type\" fails at #/payload/0/dip"},
    {"HitActionAbove32Bits", kHit,
     Batch(1, 1, HitObject("action", "4294967296")),
     "\"maximum\" fails at #/payload/0/action"},
    {"HitNegativeLength", kHit, Batch(1, 1, HitObject("len", "-5")),
     "\"minimum\" fails at #/payload/0/len"},
    {"HitRuleIdAbove40", kHit,
     Batch(1, 1, HitObject("rule_id", ("\"" + kLongId + "x\"").c_str())),
     "\"maxLength\" fails at #/payload/0/rule_id"},
    {"HitRuleIdNumber", kHit, Batch(1, 1, HitObject("rule_id", "100001")),
     "\"type\" fails at #/payload/0/rule_id"},
    {"HitIsoTime", kHit,
     Batch(1, 1, HitObject("hittime", "\"2017-03-01T08:15:30\"")),
     "\"pattern\" fails at #/payload/0/hittime"},
    {"HitMonthThirteen", kHit,
     Batch(1, 1, HitObject("hittime", "\"2017-13-01 08:15:30\"")),
     "\"pattern\" fails"},
    {"HitTimeWithMilliseconds", kHit,
     Batch(1, 1, HitObject("hittime", "\"2017-03-01 08:15:30.120\"")),
     "\"pattern\" fails"},
    {"HitMembersOutOfOrder", kHit,
     Batch(
         1, 1,
         R"({"rule_id":"1","len":6,"content":"GET /x","sip":1,"dip":2,"sport":3,)"
         R"("dport":4,"action":1,"hittime":"2017-03-01 08:15:30"})"),
     "\"sport\" of #/payload/0 stands after \"dip\""},
    // Valid JSON, but not what the module's writer makes of it.
    {"HitEscapedSolidus", kHit,
     Batch(1, 1, HitObject("content", "\"GET \\/x\"")),
     "not written as the module writes"},
    {"HitLowerCaseEscape", kHit,
     Batch(1, 1, HitObject("content", "\"a\\u001fb\"")),
     "not written as the module writes"},
};

class BodyTest : public MessageSchemasTest,
                 public ::testing::WithParamInterface<BodyCase> {};

// Goes through ValidateBodyText rather than ValidateBody, because cases such as TrailingSpace or
// HitEscapedSolidus differ from a valid body only in their text and would be lost once parsed.
// HitNegativeAddress, -1062731510, is the usual "sip" 3232235786 with its 32 bits read as a signed
// number.
TEST_P(BodyTest, IsJudgedWithItsReason) {
  const BodyCase& c = GetParam();
  std::string error;
  const bool valid = schemas_.ValidateBodyText(c.type, c.body, &error);
  if (c.reason == nullptr) {
    EXPECT_TRUE(valid) << c.body << "\n" << error;
  } else {
    EXPECT_FALSE(valid) << c.body;
    // Checking the reason, not just the rejection, shows that a body fails for the intended fault
    // and not for a slip in the test data. It is compared as a part, so a row may name the keyword
    // alone or the place as well.
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.body;
  }
}

// Gives names like Invalid/BodyTest.IsJudgedWithItsReason/PullZero. GoogleTest accepts only
// letters, digits and underscores here and stops on a name that occurs twice in one instantiation,
// so a new row needs a name that is unique in its table.
std::string CaseName(const ::testing::TestParamInfo<BodyCase>& info) {
  return info.param.name;
}

// ValuesIn takes the length from the array, so a new row becomes a test without further changes.
// The prefixes Valid and Invalid keep the two tables apart in test names and filters.
INSTANTIATE_TEST_SUITE_P(Valid, BodyTest, ::testing::ValuesIn(kValidBodies),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Invalid, BodyTest, ::testing::ValuesIn(kInvalidBodies),
                         CaseName);

TEST_F(MessageSchemasTest, LinesAreMessagesOtherOutputOrFaults) {
  // For kOther only the kind is compared, so those rows leave `detail` empty.
  struct Case {
    const char* line;
    LineKind kind;
    const char* detail;  // the message's type, or a part of the reason
  };
  const Case cases[] = {
      {R"({"type":"T_MSG_QUARN_STATUS","body":{"waf_alive":1}})",
       LineKind::kMessage, kStatus},
      {"{\"type\":\"T_MSG_PULL_WAF_RULE\",\"body\":{\"full_package\":1}}\r",
       LineKind::kMessage, kPull},
      {R"({"command":"start","result":1})", LineKind::kOther, ""},
      {R"({"command":"running","quarn":1,"waf":1})", LineKind::kOther, ""},
      {R"({"error_code":"install quarn error: -5"})", LineKind::kOther, ""},
      {R"({"type":"T_MSG_QUARN_STATUS","body":{"waf_alive":2}})",
       LineKind::kInvalid, "\"enum\" fails"},
      {R"({"type":"T_MSG_QUARN_STATUS"})", LineKind::kInvalid,
       "a message line is"},
      {R"({"body":{"waf_alive":1},"type":"T_MSG_QUARN_STATUS"})",
       LineKind::kInvalid, "a message line is"},
      {R"({"type":"T_MSG_QUARN_STATUS","body":{"waf_alive":1},"seq":1})",
       LineKind::kInvalid, "a message line is"},
      {R"({"type": "T_MSG_QUARN_STATUS","body":{"waf_alive":1}})",
       LineKind::kInvalid, "not written as the network library writes"},
      {R"({"type":"T_MSG_QUARN","body":{"waf_alive":1}})", LineKind::kInvalid,
       "no schema"},
      {R"({"result":1})", LineKind::kInvalid, "neither"},
      {"[]", LineKind::kInvalid, "no JSON object"},
      {"T_MSG_QUARN_STATUS {\"waf_alive\":1}", LineKind::kInvalid, "no JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Both strings are new for each row, so text left by one line cannot satisfy the check of the
    // next.
    std::string type;
    std::string error;
    const LineKind kind = CheckLine(schemas_, c.line, &type, &error);
    EXPECT_EQ(kind, c.kind) << error;
    if (c.kind == LineKind::kMessage) {
      EXPECT_EQ(type, c.detail);
    } else if (c.kind == LineKind::kInvalid) {
      EXPECT_THAT(error, HasSubstr(c.detail));
    }
  }
}

TEST_F(MessageSchemasTest, OutputFindingsCarryTheirLineNumbers) {
  const FileReport report = CheckOutput(
      schemas_,
      "{\"command\":\"start\",\"result\":1}\n"
      "{\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":1}}\n"
      "\n"
      "{\"type\":\"T_MSG_PULL_WAF_RULE\",\"body\":{\"full_package\":2}}\n"
      "{\"type\":\"T_MSG_PULL_WAF_RULE\",\"body\":{\"full_package\":1}}\n");
  EXPECT_EQ(report.messages, 2);
  EXPECT_THAT(report.types, ElementsAre(kStatus, kPull));
  // ASSERT, not EXPECT, since the lines below index into the vector and must not run when it is
  // shorter.
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].line, 3);
  EXPECT_EQ(report.findings[0].text, "blank line");
  EXPECT_EQ(report.findings[1].line, 4);
  EXPECT_THAT(report.findings[1].text,
              HasSubstr("\"enum\" fails at #/full_package"));
}

// The values 7, 8 and 9 would all fail the schema, so whichever of these lines is checked shows up
// as a finding. Only the 9 may: 7 stands in prose and 8 in a block without "json". The object
// {"waf_alive":1} is inside a json block but does not start as a message, so it is passed over.
TEST_F(MessageSchemasTest, MarkdownExamplesAreTheMessageLinesOfJsonBlocks) {
  const FileReport report = CheckMarkdown(
      schemas_,
      "# Messages\n"
      "{\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":7}}\n"  // prose
      "```json\n"
      "{\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":1}}\n"
      "{\"waf_alive\":1}\n"
      "```\n"
      "```\n"
      "{\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":8}}\n"  // no
                                                                        // json
                                                                        // block
      "```\n"
      "  ```json\n"
      "  {\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":9}}\n"
      "  ```\n");
  EXPECT_EQ(report.messages, 1);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].line, 11);
}

class ValidateCommandTest : public MessageSchemasTest {
 protected:
  // Runs after every test, also when an assertion ended it early, so the files written through
  // File() do not stay behind.
  ~ValidateCommandTest() override {
    for (const std::string& path : files_) kqtest::RemoveFile(path);
  }

  // Returns the full path because the command repeats it in its output and the tests build their
  // expected lines from it. Files made in another way are not recorded and so not removed.
  std::string File(const std::string& name, const std::string& content) {
    std::string path = kqtest::TempPath(name);
    kqtest::WriteFile(path, content);
    files_.push_back(path);
    return path;
  }

  // Empties both streams first, so that assertions after a call see the output of that call alone.
  // The exact comparisons of out_ and err_ depend on this when a test runs the command several
  // times.
  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return RunValidateMessages(args, out_, err_);
  }

  std::vector<std::string> files_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ValidateCommandTest, ReportsEachFaultByFileAndLine) {
  const std::string good =
      File("good.out",
           "{\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":0}}\n");
  const std::string bad =
      File("bad.out",
           "{\"command\":\"stop\",\"result\":1}\n"
           "{\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":3}}\n");
  EXPECT_EQ(Run({good}), 0);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), good + ": 1 valid message(s), 0 invalid line(s)\n");

  EXPECT_EQ(Run({good, bad}), 1);
  EXPECT_THAT(err_.str(),
              HasSubstr(bad + ":2: T_MSG_QUARN_STATUS: \"enum\" fails"));
  EXPECT_THAT(out_.str(),
              HasSubstr(bad + ": 0 valid message(s), 1 invalid line(s)\n"));
}

TEST_F(ValidateCommandTest, EveryTypeAsksForOneMessageOfEachSchema) {
  const std::string some =
      File("some.out",
           "{\"type\":\"T_MSG_QUARN_STATUS\",\"body\":{\"waf_alive\":0}}\n");
  // The file itself has no fault; the 1 comes only from the types it lacks.
  EXPECT_EQ(Run({"--every-type", some}), 1);
  EXPECT_THAT(err_.str(),
              HasSubstr("no message of the type T_MSG_WAF_DIAGNOSTIC"));
  // The type that did occur must not be reported as missing. The word "type" in front ties the
  // search to the wording of that message.
  EXPECT_THAT(err_.str(), ::testing::Not(HasSubstr("type T_MSG_QUARN_STATUS")));

  // The ending ".md" matters: read as host output, the headings and prose of the document would be
  // findings.
  const std::string doc = File("doc.md", MessagesMarkdown());
  EXPECT_EQ(Run({"--every-type", doc}), 0) << err_.str();
}

TEST_F(ValidateCommandTest, UsageErrorsAndUnreadableFiles) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"--strict"}), 2);
  EXPECT_THAT(err_.str(), HasSubstr("usage:"));
  // Help that was asked for goes to out_ with code 0, while the usage text after a wrong option
  // goes to err_ with code 2.
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_THAT(out_.str(), HasSubstr("usage:"));
  // Only the path is made, without File(), so that there is nothing to read at it.
  const std::string missing = kqtest::TempPath("missing.out");
  EXPECT_EQ(Run({missing}), 2);
  EXPECT_EQ(err_.str(), missing + ": cannot be read\n");
}

}  // namespace
}  // namespace kqmsg
