// The rule-hit and diagnostic messages: their exact bodies, the byte-order
// conversions and the escaping of what the engine captured.
#include "events/WafReports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/events/EventsTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Four bytes as they lie in the engine's record, in network order.
uint32_t Wire32(const char (&bytes)[5]) {
  uint32_t value;
  // A byte copy keeps the order the bytes have in memory, so on a little-endian host C0 A8 01 0A
  // reads as 0x0A01A8C0 until the code under test converts it. The array's fifth element is the
  // literal's terminating null and is left out.
  std::memcpy(&value, bytes, 4);
  return value;
}

// The two-byte counterpart for ports. The array reference fixes the size, so a literal that is not
// exactly two bytes plus its null does not compile.
uint16_t Wire16(const char (&bytes)[3]) {
  uint16_t value;
  std::memcpy(&value, bytes, 2);
  return value;
}

// The fields of a hit, kept for the view its text is written from.
struct HitFields {
  std::string rule_id;
  std::string content;
  std::string hittime;
  int32_t len;
  uint32_t sip;
  uint32_t dip;
  uint16_t sport;
  uint16_t dport;
  uint32_t action;

  // The values are matched to RuleHitView's members by position. The two addresses share a type,
  // and so do the two ports, so swapping a pair here would still compile.
  RuleHitView View() const {
    return RuleHitView{rule_id, content, hittime, len,   sip,
                       dip,     sport,   dport,   action};
  }
};

// 100001 with "GET /x" from 192.168.1.10:51000 to 10.0.0.5:80.
HitFields ExampleHit() {
  // The numeric members have no initial values, so each one is set here before View reads it.
  HitFields hit;
  hit.rule_id = "100001";
  hit.content = "GET /x";
  hit.hittime = "2017-03-01 08:15:30";
  hit.len = 6;
  hit.sip = Wire32("\xC0\xA8\x01\x0A");
  hit.dip = Wire32("\x0A\x00\x00\x05");
  // 0xC738 is 199 * 256 + 56 = 51000.
  hit.sport = Wire16("\xC7\x38");
  hit.dport = Wire16("\x00\x50");
  hit.action = 1;
  return hit;
}

// Records as the hit buffer holds them: each hit's text written at its
// arrival.
WafRuleHitList ListOf(const std::vector<HitFields>& hits) {
  WafRuleHitList list;
  for (const HitFields& h : hits) {
    list.push_back(LinkedPtr<WafRuleHit>(new WafRuleHit));
    // The record goes into the list first and its text is then written in place through back(), so
    // the records keep the order of the hits.
    SerializeRuleHit(h.View(), &list.back()->text);
  }
  return list;
}

class WafReportsTest : public ::testing::Test {
 protected:
  // The only rule-hit message sent; fails the test unless there is one.
  std::string OnlyHitBody() {
    const std::vector<std::string> bodies = Bodies(net_, "T_MSG_WAF_RULE_HIT");
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. The test therefore runs on, and the next line must not index an empty
    // vector.
    EXPECT_EQ(bodies.size(), 1u);
    return bodies.empty() ? std::string() : bodies[0];
  }

  // GoogleTest builds a new fixture for each test, so both captures are made anew each time.
  LogCapture log_;
  NetCapture net_;
};

TEST_F(WafReportsTest, OneHitIsSentExactly) {
  ReportRuleHits(ListOf({ExampleHit()}));
  const std::vector<NetMessage> messages = net_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, "T_MSG_WAF_RULE_HIT");
  // The addresses appear as plain host-order numbers: 0xC0A8010A is 3232235786 and 0x0A000005 is
  // 167772165.
  EXPECT_EQ(messages[0].body,
            "{\"count\":1,\"payload\":[{\"rule_id\":\"100001\",\"len\":6,"
            "\"content\":\"GET /x\",\"sip\":3232235786,\"sport\":51000,"
            "\"dport\":80,\"dip\":167772165,\"action\":1,"
            "\"hittime\":\"2017-03-01 08:15:30\"}]}");
  EXPECT_THAT(log_.Texts(), IsEmpty());
}

// The hit's object alone, as it is written when the hit arrives.
TEST_F(WafReportsTest, OneHitsObject) {
  // The old content must be gone afterwards, which shows that the text is replaced and not
  // appended to.
  std::string text = "left over";
  SerializeRuleHit(ExampleHit().View(), &text);
  EXPECT_EQ(
      text,
      "{\"rule_id\":\"100001\",\"len\":6,\"content\":\"GET /x\",\"sip\":3232235786,"
      "\"sport\":51000,\"dport\":80,\"dip\":167772165,\"action\":1,"
      "\"hittime\":\"2017-03-01 08:15:30\"}");
}

// Each record's text goes into the message as it is: the join adds only
// the frame around the texts.
TEST_F(WafReportsTest, AWrittenTextIsSentAsItIs) {
  WafRuleHitList list = ListOf({ExampleHit(), ExampleHit()});
  // This object lacks the usual members, so it can only reach the body if the stored text is used
  // unparsed. The second record shows the comma between texts and a count of 2.
  list.front()->text = "{\"rule_id\":\"as written\"}";
  ReportRuleHits(list);
  EXPECT_EQ(
      OnlyHitBody(),
      "{\"count\":2,\"payload\":[{\"rule_id\":\"as written\"},"
      "{\"rule_id\":\"100001\",\"len\":6,\"content\":\"GET /x\",\"sip\":3232235786,"
      "\"sport\":51000,\"dport\":80,\"dip\":167772165,\"action\":1,"
      "\"hittime\":\"2017-03-01 08:15:30\"}]}");
}

TEST_F(WafReportsTest, AnEmptyListSendsAndLogsNothing) {
  ReportRuleHits(WafRuleHitList());
  EXPECT_THAT(net_.Lines(), IsEmpty());
  EXPECT_THAT(log_.Texts(), IsEmpty());
}

TEST_F(WafReportsTest, EveryRecordInBufferOrderAndTheListUntouched) {
  std::vector<HitFields> hits(3, ExampleHit());
  hits[0].rule_id = "first";
  hits[1].rule_id = "second";
  hits[2].rule_id = "third";
  const WafRuleHitList list = ListOf(hits);
  // Copied before the call, to compare with the record's text after it.
  const std::string firstText = list.front()->text;
  ReportRuleHits(list);

  EXPECT_THAT(HitBatches(net_),
              ElementsAre(ElementsAre("first", "second", "third")));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.front()->text, firstText);
  rapidjson::Document doc;
  ParseBody(OnlyHitBody(), &doc);
  EXPECT_THAT(MemberNames(doc), ElementsAre("count", "payload"));
  for (const rapidjson::Value& hit : doc["payload"].GetArray()) {
    EXPECT_THAT(MemberNames(hit),
                ElementsAre("rule_id", "len", "content", "sip", "sport",
                            "dport", "dip", "action", "hittime"));
  }
}

// Addresses and ports leave network order and are never negative.
TEST_F(WafReportsTest, AddressesAndPortsInHostOrder) {
  // The bytes are held in arrays, not pointers, because Wire32 and Wire16 take arrays of exactly
  // these sizes and several cases contain zero bytes.
  struct Case {
    const char* name;
    char ip[5];
    char port[3];
    const char* sip;
    const char* sport;
  };
  const Case cases[] = {
      {"192.168.1.10:80", "\xC0\xA8\x01\x0A", "\x00\x50", "3232235786", "80"},
      {"highest", "\xFF\xFF\xFF\xFF", "\xFF\xFF", "4294967295", "65535"},
      {"top bit set", "\x80\x00\x00\x00", "\x80\x00", "2147483648", "32768"},
      {"zero", "\x00\x00\x00\x00", "\x00\x00", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HitFields hit = ExampleHit();
    hit.sip = Wire32(c.ip);
    hit.sport = Wire16(c.port);
    // Source and destination get the same values, so one search string covers all four
    // conversions.
    hit.dip = hit.sip;
    hit.dport = hit.sport;
    // With all bits set, a signed conversion would print -1 instead of 4294967295.
    hit.action = 0xFFFFFFFFu;
    rapidjson::StringBuffer body;
    SerializeRuleHits(ListOf({hit}), body);
    const std::string text = body.GetString();
    EXPECT_NE(text.find(std::string("\"sip\":") + c.sip +
                        ",\"sport\":" + c.sport + ",\"dport\":" + c.sport +
                        ",\"dip\":" + c.sip + ",\"action\":4294967295,"),
              std::string::npos)
        << text;
  }
}

TEST_F(WafReportsTest, CapturedTextIsEscapedNotChecked) {
  HitFields hit = ExampleHit();
  hit.rule_id = "id\"1";
  const char kContent[] = "a \"q\"\nb\\ /c \x01\xe4\xb8\xad\xff\0z";
  // The explicit length keeps the null byte before the z; sizeof - 1 drops only the literal's own
  // terminator.
  hit.content = std::string(kContent, sizeof(kContent) - 1);
  hit.len = -5;  // whatever the engine said
  ReportRuleHits(ListOf({hit}));
  const std::string body = OnlyHitBody();
  EXPECT_NE(body.find("\"rule_id\":\"id\\\"1\",\"len\":-5,"), std::string::npos)
      << body;
  // Quotes, the newline, the backslash and the control bytes 0x01 and 0x00 are escaped. The slash,
  // the three-byte UTF-8 character and the lone 0xFF, which is not valid UTF-8, pass through
  // unchanged.
  EXPECT_NE(
      body.find(
          "\"content\":\"a \\\"q\\\"\\nb\\\\ /c \\u0001\xe4\xb8\xad\xff\\u0000z\","),
      std::string::npos)
      << body;
}

// The engine's length is the payload's before conversion; both go out as
// they are.
TEST_F(WafReportsTest, LenAndContentLengthMayDiffer) {
  HitFields hit = ExampleHit();
  // Two characters of two bytes each: the content is four bytes long while len stays 2.
  hit.content = "\xc2\xa3\xc2\xba";  // two local-code-page bytes, converted
  hit.len = 2;
  ReportRuleHits(ListOf({hit}));
  rapidjson::Document doc;
  ParseBody(OnlyHitBody(), &doc);
  const rapidjson::Value& sent = doc["payload"][0];
  EXPECT_EQ(sent["len"].GetInt(), 2);
  EXPECT_EQ(Text(sent["content"]), hit.content);
}

TEST_F(WafReportsTest, ARefusedSendLosesTheBatchQuietly) {
  {
    // The refusal is confined to this inner block, so it is over before the captures are checked.
    ScopedEnv refuse("KIVOR_NET_REFUSE", "1");
    ReportRuleHits(ListOf({ExampleHit()}));
    ReportWafDiagnostic(std::vector<int>(11, 1));
  }
  EXPECT_THAT(net_.Lines(), IsEmpty());
  // The diagnostic writes its log line even though its send is refused; the rule-hit report adds
  // none.
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{"report waf diagnostic data"});
}

TEST_F(WafReportsTest, DiagnosticTotalsUnderTheirNames) {
  std::vector<int> totals(11, 0);
  // Index 10 is the last of the eleven totals and comes out as outofrate.
  totals[10] = 7;
  ReportWafDiagnostic(totals);
  const std::vector<NetMessage> messages = net_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, "T_MSG_WAF_DIAGNOSTIC");
  EXPECT_EQ(
      messages[0].body,
      "{\"checksafe\":0,\"pkt2short\":0,\"requfrag\":0,\"requuribrk\":0,"
      "\"requflinebrk\":0,\"requheadefrag\":0,\"postmissbody\":0,"
      "\"putmissbody\":0,\"respofrag\":0,\"respomissbody\":0,\"outofrate\":7}");
  EXPECT_THAT(log_.Records(),
              ::testing::ElementsAre(
                  Line(4, Where::kReady, "report waf diagnostic data")));
}

TEST_F(WafReportsTest, EachTotalAtItsIndexAndOnlyTheFirstEleven) {
  std::vector<int> totals;
  totals.reserve(12);
  // Each value differs, so a total under the wrong name would show. Index 3 holds the lowest int,
  // written as a subtraction because 2147483648 does not fit an int. The twelfth value, 111, must
  // not be sent.
  for (int i = 0; i < 12; ++i)
    totals.push_back(i == 3 ? -2147483647 - 1 : 100 + i);
  ReportWafDiagnostic(totals);
  EXPECT_THAT(DiagnosticReports(net_),
              ElementsAre(ElementsAre(100, 101, 102, -2147483647 - 1, 104, 105,
                                      106, 107, 108, 109, 110)));
}

TEST_F(WafReportsTest, TooFewTotalsOnlyLog) {
  // Ten is one short of the eleven needed, and zero is the empty vector.
  for (size_t size : {10u, 0u}) {
    SCOPED_TRACE(size);
    // The capture outlives a turn of the loop; without this the second turn would find two lines.
    log_.Clear();
    ReportWafDiagnostic(std::vector<int>(size, 1));
    EXPECT_EQ(log_.Texts(),
              std::vector<std::string>{"report waf diagnostic data"});
    rapidjson::StringBuffer body;
    // The serializer must refuse before it writes anything, so that no partial object is left in
    // the buffer.
    EXPECT_FALSE(SerializeWafDiagnostic(std::vector<int>(size, 1), body));
    EXPECT_EQ(body.GetSize(), 0u);
  }
  // The network capture is not cleared in the loop, so this one check covers both sizes.
  EXPECT_THAT(net_.Lines(), IsEmpty());
}

}  // namespace
}  // namespace kqtest
