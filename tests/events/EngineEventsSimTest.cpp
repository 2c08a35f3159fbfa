// The callback as the engine library calls it: handed to the simulated
// engine's init_defense_mod and fed from the engine's own thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "settings/QuarnConfig.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the callback through the simulated engine: a test emits events, waits with Drain(), then
// checks the answer kept for each ticket and what the log and network captures hold. The fixture
// replaces the configuration and callback singletons, and SetUp registers OnEngineEvent through
// init_defense_mod, so events take the engine's route into the handlers. An emit call returns a
// ticket that EventResult later turns into the callback's answer, which is why Drain() comes
// before the checks.
class EngineEventsSimTest : public ::testing::Test {
 protected:
  EngineEventsSimTest()
      : settings_(CSingleton<CQuarnConfig>::NewInstance()),
        driver_(TempPath("quarn.sys")) {
    CSingleton<CQuarnCallback>::NewInstance();
    WriteFile(driver_, "driver");
  }
  ~EngineEventsSimTest() override {
    sim_.Reset();  // nothing is delivered after the test
    RemoveFile(driver_);
  }

  // This is not in the constructor because the ASSERT macros return from the function they are in,
  // which a constructor does not allow. A fatal failure here also keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    sim_.Reset();
    typedef int (*InitDefenseMod)(char*, int, int (*)(void*));
    InitDefenseMod init =
        reinterpret_cast<InitDefenseMod>(sim_.Symbol("init_defense_mod"));
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(driver_.data(), 2, &OnEngineEvent), 0);
    // Drain() counts from the last Reset(), so this line stays part of the later totals. The log
    // is cleared after it, so tests start with no records.
    ASSERT_EQ(sim_.Drain(), 1);  // the engine's "installed" line
    log_.Clear();
  }

  LogCapture log_;
  NetCapture net_;
  SimEngine sim_;
  CQuarnConfig* settings_;
  std::string driver_;
};

TEST_F(EngineEventsSimTest, TheEnginesLinesReachTheLog) {
  const int line = sim_.EmitLog("rule set loaded");
  // The explicit length keeps the NUL and the five bytes behind it in the event: 6 + 1 + 5 = 12.
  // The callback cuts the line at the NUL.
  const int cut = sim_.EmitLog(std::string("before\0after", 12));
  const int empty = sim_.EmitLog("");
  // Three lines plus the "installed" line from SetUp.
  ASSERT_EQ(sim_.Drain(), 4);
  EXPECT_EQ(sim_.EventResult(line), 0);
  EXPECT_EQ(sim_.EventResult(cut), 0);
  EXPECT_EQ(sim_.EventResult(empty), -1);
  EXPECT_THAT(
      log_.Records(),
      ::testing::ElementsAre(Line(4, Where::kReady, "[Quarn]rule set loaded"),
                             Line(4, Where::kReady, "[Quarn]before")));
}

TEST_F(EngineEventsSimTest, HitsAreBatchedAndConverted) {
  settings_->SetWafPacketCount(2);
  const int first = sim_.EmitRuleHit(0xC0A8010A, 0x0A000005, 51000, 80, 1,
                                     "100001", "GET /x");
  // The "installed" line and this hit. One hit of a batch of two stays in the buffer, so nothing
  // is sent yet.
  ASSERT_EQ(sim_.Drain(), 2);
  EXPECT_EQ(sim_.EventResult(first), 0);
  EXPECT_THAT(net_.Lines(), IsEmpty());
  sim_.EmitRuleHit(0x01020304, 0x05060708, 1, 65535, 2, "100002",
                   std::string("a\"b\n", 4));
  sim_.Drain();

  const std::vector<std::string> bodies = Bodies(net_, "T_MSG_WAF_RULE_HIT");
  ASSERT_EQ(bodies.size(), 1u);
  const std::string& body = bodies[0];
  // Searching backwards from position 0 can only match at the start, so this is a prefix check. It
  // stops before the value of "hittime", which depends on the clock.
  EXPECT_EQ(
      body.rfind("{\"count\":2,\"payload\":[{\"rule_id\":\"100001\",\"len\":6,"
                 "\"content\":\"GET /x\",\"sip\":3232235786,\"sport\":51000,"
                 "\"dport\":80,\"dip\":167772165,\"action\":1,\"hittime\":\"",
                 0),
      0u)
      << body;
  EXPECT_NE(
      body.find("{\"rule_id\":\"100002\",\"len\":4,\"content\":\"a\\\"b\\n\","
                "\"sip\":16909060,\"sport\":1,\"dport\":65535,\"dip\":84281096,"
                "\"action\":2,\"hittime\":\""),
      std::string::npos)
      << body;
}

TEST_F(EngineEventsSimTest, DiagnosticsAreSummedAndRefusedOnesAnswerZero) {
  settings_->SetDiagnostic(2);
  std::vector<int> counters;
  counters.reserve(11);
  for (int i = 0; i < 11; ++i) counters.push_back(i + 1);
  sim_.EmitDiagnostic(counters);
  // Ten counters instead of eleven: the record must neither add its 50s nor advance the cycle. The
  // report therefore holds 1+1=2 up to 11+11=22.
  const int refused = sim_.EmitDiagnostic(std::vector<int>(10, 50));
  const int second = sim_.EmitDiagnostic(counters);
  sim_.Drain();
  EXPECT_EQ(sim_.EventResult(refused), 0)
      << "WAF events answer 0 whatever happened";
  EXPECT_EQ(sim_.EventResult(second), 0);
  EXPECT_THAT(DiagnosticReports(net_),
              ElementsAre(ElementsAre(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22)));
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{"report waf diagnostic data"});
}

TEST_F(EngineEventsSimTest, OtherRecordsAreAnsweredAndIgnored) {
  struct Case {
    const char* name;
    int type;
    int subtype;
    int result;
  };
  // Among these records only the unknown log sub-type is answered -1.
  const Case cases[] = {
      {"type 9", 9, 1, 0},          {"type 3", 3, 0, 0},
      {"type 6", 6, 2, 0},          {"log sub-type 0", 2, 0, 0},
      {"log sub-type 7", 2, 7, -1}, {"WAF sub-type 5", 4, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ticket =
        sim_.Inject(quarnsim::MakeEvent(c.type, c.subtype, nullptr, 0));
    sim_.Drain();
    EXPECT_EQ(sim_.EventResult(ticket), c.result);
  }
  EXPECT_THAT(log_.Texts(), IsEmpty());
  EXPECT_THAT(net_.Lines(), IsEmpty());
}

TEST_F(EngineEventsSimTest, AFlushAfterEngineHits) {
  sim_.EmitRuleHit(1, 2, 3, 4, 5, "a", "x");
  sim_.EmitRuleHit(1, 2, 3, 4, 5, "b", "y");
  sim_.Drain();
  EXPECT_THAT(net_.Lines(), IsEmpty());
  // Called on the test's thread, after Drain() has seen both hits delivered, so the flush finds
  // both.
  CSingleton<CQuarnCallback>::GetInstance()->FlushRuleHits();
  EXPECT_THAT(HitBatches(net_), ElementsAre(ElementsAre("a", "b")));
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"flush waf rule hit"});
}

}  // namespace
}  // namespace kqtest
