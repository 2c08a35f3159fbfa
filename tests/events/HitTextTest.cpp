// A rule hit's text in the message, written when the hit arrives: the exact
// body for payloads and rule ids that need escaping, and the time of
// receipt, formatted once per second on each thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "events/ReceiptTime.h"
#include "settings/QuarnConfig.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;

// The clock the tests steer: the second it answers, and a formatted text
// that tells the format calls apart ("t1", "t2", ...).
std::atomic<long long> g_second{100};
std::atomic<int> g_formats{0};
long long FakeSecond() { return g_second; }
std::string NumberedText() { return "t" + std::to_string(++g_formats); }
std::string FixedText() { return "2017-03-01 08:15:30"; }
std::string ThrowingText() { throw std::runtime_error("no clock"); }
// Longer than any text a thread keeps.
std::string LongNumberedText() { return NumberedText() + std::string(40, '.'); }

class HitTextTest : public ::testing::Test {
 protected:
  HitTextTest()
      : settings_(CSingleton<CQuarnConfig>::NewInstance()),
        callback_(CSingleton<CQuarnCallback>::NewInstance()) {
    settings_->SetWafPacketCount(1);
    g_second = 100;
    g_formats = 0;
  }
  ~HitTextTest() override {
    SetReceiptClockForTesting(ReceiptClock{nullptr, nullptr});
  }

  // As the engine calls back: the hit's record, exactly its size.
  static void Deliver(const quarnsim::RuleHit& hit) {
    quarnsim::EventRecord record = quarnsim::MakeRuleHitEvent(hit);
    ASSERT_EQ(OnEngineEvent(record.data()), 0);
  }

  // The "hittime" of every hit sent, in order.
  std::vector<std::string> HitTimes() {
    std::vector<std::string> times;
    for (const std::string& body : Bodies(net_, "T_MSG_WAF_RULE_HIT")) {
      rapidjson::Document doc;
      ParseBody(body, &doc);
      for (const rapidjson::Value& hit : doc["payload"].GetArray()) {
        times.push_back(Text(hit["hittime"]));
      }
    }
    return times;
  }

  LogCapture log_;
  NetCapture net_;
  CQuarnConfig* settings_;
  CQuarnCallback* callback_;
};

// The body of a one-hit message for HitWithId(rule_id) with this payload,
// received at FixedText(): RULE and CONTENT are the JSON texts expected.
std::string OneHitBody(const std::string& rule, int len,
                       const std::string& content) {
  return "{\"count\":1,\"payload\":[{\"rule_id\":\"" + rule +
         "\",\"len\":" + std::to_string(len) + ",\"content\":\"" + content +
         "\",\"sip\":3232235786,\"sport\":51000,\"dport\":80,\"dip\":167772165,"
         "\"action\":1,\"hittime\":\"2017-03-01 08:15:30\"}]}";
}

TEST_F(HitTextTest, TheBodyOfHitsThatNeedEscaping) {
  SetReceiptClockForTesting(ReceiptClock{nullptr, &FixedText});
  // A payload far longer than a typical one makes the text grow while it
  // is written.
  std::string longPayload;
  std::string longContent;
  for (int i = 0; i < 300; ++i) {
    longPayload += "abcdefgh\"\\";
    longContent += "abcdefgh\\\"\\\\";
  }
  struct Case {
    std::string rule_id;
    std::string payload;
    std::string rule_text;
    std::string content_text;
  };
  const Case cases[] = {
      {"100001", "GET /x", "100001", "GET /x"},
      {"r\"1\\", "a\"b\\c/d", "r\\\"1\\\\", "a\\\"b\\\\c/d"},
      {"c", "\b\f\n\r\t", "c", "\\b\\f\\n\\r\\t"},
      {"ctl", std::string("\x01\x1f\0z\x7f", 5), "ctl",
       "\\u0001\\u001F\\u0000z\x7f"},
      {"", "", "", ""},
      {"long", longPayload, "long", longContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload.substr(0, 40)));
    RemoveFile(net_.path());
    quarnsim::RuleHit hit = HitWithId(c.rule_id);
    hit.payload = c.payload;
    Deliver(hit);
    EXPECT_THAT(
        Bodies(net_, "T_MSG_WAF_RULE_HIT"),
        ElementsAre(OneHitBody(c.rule_text, static_cast<int>(c.payload.size()),
                               c.content_text)));
  }
}

TEST_F(HitTextTest, ABatchJoinsTheHitsTexts) {
  SetReceiptClockForTesting(ReceiptClock{nullptr, &FixedText});
  settings_->SetWafPacketCount(2);
  quarnsim::RuleHit first = HitWithId("a");
  first.payload = "x\"";
  quarnsim::RuleHit second = HitWithId("b");
  second.payload = "y";
  second.source_port = 1;
  Deliver(first);
  Deliver(second);
  EXPECT_THAT(
      Bodies(net_, "T_MSG_WAF_RULE_HIT"),
      ElementsAre(
          "{\"count\":2,\"payload\":["
          "{\"rule_id\":\"a\",\"len\":2,\"content\":\"x\\\"\",\"sip\":3232235786,"
          "\"sport\":51000,\"dport\":80,\"dip\":167772165,\"action\":1,"
          "\"hittime\":\"2017-03-01 08:15:30\"},"
          "{\"rule_id\":\"b\",\"len\":1,\"content\":\"y\",\"sip\":3232235786,"
          "\"sport\":1,\"dport\":80,\"dip\":167772165,\"action\":1,"
          "\"hittime\":\"2017-03-01 08:15:30\"}]}"));
}

// The clock's second decides when the text is formatted again: not within
// a second, at once in the next one, and also when the clock goes back.
TEST_F(HitTextTest, TheTimeOfReceiptIsFormattedOncePerSecond) {
  SetReceiptClockForTesting(ReceiptClock{&FakeSecond, &NumberedText});
  const long long seconds[] = {100, 100, 100, 101, 101, 100, 102};
  for (long long second : seconds) {
    g_second = second;
    Deliver(HitWithId("h"));
  }
  EXPECT_THAT(HitTimes(),
              ElementsAre("t1", "t1", "t1", "t2", "t2", "t3", "t4"));
}

// A text too long to keep is formatted for every hit, and each hit carries
// its own.
TEST_F(HitTextTest, ATimeTooLongToKeepIsFormattedForEachHit) {
  SetReceiptClockForTesting(ReceiptClock{&FakeSecond, &LongNumberedText});
  Deliver(HitWithId("h"));
  Deliver(HitWithId("h"));
  const std::string dots(40, '.');
  EXPECT_THAT(HitTimes(), ElementsAre("t1" + dots, "t2" + dots));
}

// A hit whose time of receipt cannot be read is refused (-1) and goes
// nowhere; the hit path is left as it was, so the next hit goes out.
TEST_F(HitTextTest, AHitThatFailsHalfWayLeavesThePathWorking) {
  SetReceiptClockForTesting(ReceiptClock{&FakeSecond, &ThrowingText});
  quarnsim::EventRecord refused =
      quarnsim::MakeRuleHitEvent(HitWithId("refused"));
  EXPECT_EQ(OnEngineEvent(refused.data()), -1);
  SetReceiptClockForTesting(ReceiptClock{nullptr, &FixedText});
  Deliver(HitWithId("next"));
  EXPECT_THAT(HitTimes(), ElementsAre("2017-03-01 08:15:30"));
}

// Each thread keeps its own text: another thread formats its own, in the
// same second, and leaves this thread's as it was.
TEST_F(HitTextTest, EachThreadFormatsItsOwnTime) {
  SetReceiptClockForTesting(ReceiptClock{&FakeSecond, &NumberedText});
  Deliver(HitWithId("main"));
  std::thread other([] { Deliver(HitWithId("other")); });
  other.join();
  Deliver(HitWithId("main"));
  EXPECT_THAT(HitTimes(), ElementsAre("t1", "t2", "t1"));
}

// Replacing the clock makes every thread format again, also within the
// second it kept its text for.
TEST_F(HitTextTest, ANewClockIsReadAtTheNextHit) {
  SetReceiptClockForTesting(ReceiptClock{&FakeSecond, &NumberedText});
  Deliver(HitWithId("h"));
  SetReceiptClockForTesting(ReceiptClock{&FakeSecond, &FixedText});
  Deliver(HitWithId("h"));
  EXPECT_THAT(HitTimes(), ElementsAre("t1", "2017-03-01 08:15:30"));
}

}  // namespace
}  // namespace kqtest
