// The engine callback on crafted records: dispatch and results, the engine's
// log lines, the hit buffer's batches and flushes, the diagnostic cycles.
#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/Boundary.h"
#include "settings/QuarnConfig.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/support/TestOs.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using quarnsim::EventRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Crafted engine records go either through OnEngineEvent, as the engine sends them, or straight to
// a handler, and the tests compare the answer with what reached the captured log and the captured
// messages. The two routes matter because a WAF handler's own -1 is answered to the engine as 0.
// Hits collect in a buffer until a batch is full or FlushRuleHits runs, while diagnostic records
// are summed until an interval is complete. Both sizes come from the settings, so a test sets them
// before the events they should govern. Captured messages accumulate within a test, so later
// checks list the earlier batches and reports too.
typedef std::vector<std::string> Ids;

// All counters hold one value, so a report of n such events shows n times that value in each slot.
// A count other than 11 makes a record that the diagnostic handler refuses.
EventRecord DiagnosticWith(int value, int count = 11) {
  return quarnsim::MakeDiagnosticEvent(std::vector<int32_t>(count, value));
}

// GoogleTest builds a new fixture object for each test, so the settings and the callback are
// created anew each time. The tests rely on this: they count from an empty hit buffer and from
// totals of 0.
class QuarnCallbackTest : public ::testing::Test {
 protected:
  QuarnCallbackTest()
      : settings_(CSingleton<CQuarnConfig>::NewInstance()),
        callback_(CSingleton<CQuarnCallback>::NewInstance()) {}

  // As the engine calls back, with a record of exactly its size.
  int Deliver(const EventRecord& record) {
    // The caller's record is const, while the entry point gets writable bytes; the copy lets the
    // constant case tables be delivered directly.
    EventRecord copy(record);
    return OnEngineEvent(copy.data());
  }
  // Calls the handler itself and so returns its own answer: a hit dropped while reporting is off
  // gives -1 here, but 0 through Deliver.
  int Hit(const std::string& rule_id) { return Hit(HitWithId(rule_id)); }
  int Hit(const quarnsim::RuleHit& hit) {
    const EventRecord record = quarnsim::MakeRuleHitEvent(hit);
    const EngineEvent event(record.data());
    return callback_->HandleWafRuleHit(&event);
  }
  // Bypasses the entry point as Hit does, which makes the -1 for a refused record visible.
  int Diagnostic(const EventRecord& record) {
    const EngineEvent event(record.data());
    return callback_->HandleWafDiagnostic(&event);
  }

  // Members are initialised in the order of declaration, so both captures exist before the
  // settings and the callback are created. Keep them above the two pointers.
  LogCapture log_;
  NetCapture net_;
  // Neither pointer is owned here; the instances belong to their singletons and the fixture never
  // deletes them.
  CQuarnConfig* settings_;
  CQuarnCallback* callback_;
};

// --- dispatch ------------------------------------------------------------

TEST_F(QuarnCallbackTest, WhatTheEngineIsAnswered) {
  // Not part of the table, because its case needs reporting switched off first.
  quarnsim::RuleHit hit = HitWithId("r");
  struct Case {
    const char* name;
    EventRecord record;
    int result;
  };
  // Only two log events are answered -1: the unknown sub-type 7 and the empty line. Unknown types,
  // an unknown WAF sub-type and a diagnostic record that its handler refuses all give 0.
  const Case cases[] = {
      {"unknown type 9", quarnsim::MakeEvent(9, 1, nullptr, 0), 0},
      {"unknown type 0", quarnsim::MakeEvent(0, 0, nullptr, 0), 0},
      {"type 3", quarnsim::MakeEvent(3, 1, nullptr, 0), 0},
      {"type 5", quarnsim::MakeEvent(5, 2, nullptr, 0), 0},
      {"type 6", quarnsim::MakeEvent(6, 0, nullptr, 0), 0},
      {"log sub-type 0", quarnsim::MakeEvent(2, 0, nullptr, 0), 0},
      {"log sub-type 7", quarnsim::MakeEvent(2, 7, nullptr, 0), -1},
      {"empty log line", quarnsim::MakeLogEvent(""), -1},
      {"WAF sub-type 7", quarnsim::MakeEvent(4, 7, nullptr, 0), 0},
      {"diagnostic of 10 counters", DiagnosticWith(1, 10), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Deliver(c.record), c.result);
  }
  // The handler answers -1 for this hit, yet the engine must still see 0.
  settings_->SetRpWaf(false);
  EXPECT_EQ(Deliver(quarnsim::MakeRuleHitEvent(hit)), 0) << "a dropped hit";
  // Checked once after all the cases, so none of them, refused or ignored, may have logged or sent
  // anything.
  EXPECT_THAT(log_.Texts(), IsEmpty());
  EXPECT_THAT(net_.Lines(), IsEmpty());
}

// The WAF handlers work out a result that the engine is not told.
TEST_F(QuarnCallbackTest, WafResultsAsTheHandlersWorkThemOut) {
  // With room for 20, the single hit in the table only waits in the buffer, and its 0 stands for
  // acceptance, not for a send.
  settings_->SetWafPacketCount(20);
  struct Case {
    const char* name;
    EventRecord record;
    int result;
  };
  const Case cases[] = {
      {"diagnostic", DiagnosticWith(1), 0},
      {"diagnostic of 10 counters", DiagnosticWith(1, 10), -1},
      {"rule hit", quarnsim::MakeRuleHitEvent(HitWithId("r")), 0},
      {"sub-type 1", quarnsim::MakeEvent(4, 1, nullptr, 0), -1},
      {"sub-type 3", quarnsim::MakeEvent(4, 3, nullptr, 0), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineEvent event(c.record.data());
    EXPECT_EQ(callback_->OnWafEvent(&event), c.result);
  }
  // The same kind of hit was answered 0 in the table above; only the switch turns the answer into
  // -1.
  settings_->SetRpWaf(false);
  const EventRecord hit = quarnsim::MakeRuleHitEvent(HitWithId("r"));
  const EngineEvent event(hit.data());
  EXPECT_EQ(callback_->OnWafEvent(&event), -1);
}

// A null record is refused and touches nothing. The module's end shuts the
// callback for good: later events are answered 0 without being read, a null
// record included.
TEST_F(QuarnCallbackTest, AfterTheCloseEventsAreAnsweredZeroUnread) {
  // The same null record is answered -1 before the close and 0 after it, which shows that the
  // closed state is checked ahead of the pointer.
  ASSERT_EQ(OnEngineEvent(nullptr), -1);
  EXPECT_THAT(log_.Records(), IsEmpty());
  CloseEngineEvents();
  EXPECT_EQ(OnEngineEvent(nullptr), 0);
  EXPECT_EQ(Deliver(quarnsim::MakeLogEvent("late")), 0);
  EXPECT_EQ(Deliver(quarnsim::MakeEvent(2, 7, nullptr, 0)), 0);
  // A batch size of 1 would send an accepted hit at once. The empty capture below therefore means
  // that the hit was not handled at all, rather than left waiting in the buffer.
  settings_->SetWafPacketCount(1);
  EXPECT_EQ(Deliver(quarnsim::MakeRuleHitEvent(HitWithId("late"))), 0);
  EXPECT_THAT(log_.Records(), IsEmpty());
  EXPECT_THAT(net_.Messages(), IsEmpty());
}

// A plain TEST, because the fixture's constructor would create the very instance whose absence is
// tested.
TEST(QuarnCallbackAbsentTest, WithoutTheInstanceEventsAreIgnored) {
  CSingleton<CQuarnCallback>::RemoveInstance();
  LogCapture log;
  std::vector<unsigned char> record = quarnsim::MakeLogEvent("hello");
  EXPECT_EQ(OnEngineEvent(record.data()), 0);
  record = quarnsim::MakeEvent(2, 7, nullptr, 0);
  EXPECT_EQ(OnEngineEvent(record.data()), 0) << "not even refused";
  EXPECT_THAT(log.Texts(), IsEmpty());
}

// --- engine log lines ----------------------------------------------------

TEST_F(QuarnCallbackTest, EngineLogLines) {
  struct Case {
    const char* name;
    EventRecord record;
    int result;
    std::vector<std::string> lines;
  };
  // The record carries 11 bytes of text, but its length field is then overwritten with 5. Only
  // "hello" may be logged, so the stated length limits the text, not the end of the record.
  EventRecord longer = quarnsim::MakeLogEvent("hello world");
  quarnsim::PutUint32(&longer, quarnsim::kLogLengthOffset, 5);  // stated length
  // Length 0 and a lone NUL differ: the first is refused with -1 and logs nothing, the second has
  // length 1, is accepted and logs the bare prefix. Sub-type 0 is accepted without a line.
  const Case cases[] = {
      {"five bytes", quarnsim::MakeLogEvent("hello"), 0, {"[Quarn]hello"}},
      {"stated length, not more", longer, 0, {"[Quarn]hello"}},
      {"a NUL ends the line",
       quarnsim::MakeLogEvent(std::string("ab\0cd", 5)),
       0,
       {"[Quarn]ab"}},
      {"only a NUL",
       quarnsim::MakeLogEvent(std::string("\0", 1)),
       0,
       {"[Quarn]"}},
      {"length 0", quarnsim::MakeLogEvent(""), -1, {}},
      {"sub-type 0", quarnsim::MakeEvent(2, 0, nullptr, 0), 0, {}},
      {"sub-type 7", quarnsim::MakeEvent(2, 7, nullptr, 0), -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the records of earlier cases would be counted against this one.
    log_.Clear();
    EXPECT_EQ(Deliver(c.record), c.result);
    const std::vector<LogRecord> records = log_.Records();
    // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(records.size(), c.lines.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].text, c.lines[i]);
      EXPECT_EQ(records[i].level, 4);
      EXPECT_EQ(records[i].where, "-") << "no source file or line";
    }
  }
}

// --- rule hits -----------------------------------------------------------

struct BatchCase {
  const char* name;
  int packet_count;
  int hits;
  std::vector<Ids> sent;  // the batches, as rule ids
  Ids left;               // what a flush then finds
};

// GoogleTest finds this function through the parameter's namespace and prints the case by name;
// otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class HitBatchTest : public QuarnCallbackTest,
                     public ::testing::WithParamInterface<BatchCase> {};

// Delivers the hits one by one, checks the batches that went out on their own, and then flushes to
// see what was left behind.
TEST_P(HitBatchTest, BatchesOfTheConfiguredSize) {
  const BatchCase& c = GetParam();
  settings_->SetWafPacketCount(c.packet_count);
  for (int i = 1; i <= c.hits; ++i) EXPECT_EQ(Hit("r" + std::to_string(i)), 0);
  EXPECT_EQ(HitBatches(net_), c.sent);

  // A batch sent because it is full leaves no log line; only a flush that finds hits writes one.
  EXPECT_THAT(log_.Records(), IsEmpty());

  // Twice: the first flush empties the buffer, the second finds nothing
  // and neither logs nor sends.
  for (int flush = 1; flush <= 2; ++flush) {
    SCOPED_TRACE(flush);
    callback_->FlushRuleHits();
    // This reads everything sent so far, so the batches that went out before the flush are cut off
    // the front to leave only flushed ones.
    const std::vector<Ids> batches = HitBatches(net_);
    // Guards the iterator arithmetic below: with fewer batches than expected, the start would lie
    // beyond the end.
    ASSERT_GE(batches.size(), c.sent.size());
    const std::vector<Ids> flushed(
        batches.begin() + static_cast<std::ptrdiff_t>(c.sent.size()),
        batches.end());
    if (c.left.empty()) {
      EXPECT_THAT(flushed, IsEmpty()) << "the batch left the buffer empty";
      EXPECT_THAT(log_.Records(), IsEmpty());
    } else {
      // The capture is not cleared between the passes, so the same single batch and single log
      // line are expected both times. A second flush that sent or logged again would add an entry.
      EXPECT_THAT(flushed, ElementsAre(c.left));
      EXPECT_THAT(log_.Records(),
                  ElementsAre(Line(4, Where::kReady, "flush waf rule hit")));
    }
  }
}

// Hits beyond the last full batch wait for the flush: 9 hits at a size of 4 make two batches of 4
// and leave r9.
INSTANTIATE_TEST_SUITE_P(
    HitBuffer, HitBatchTest,
    ::testing::Values(
        BatchCase{"NoneAtAll", 4, 0, {}, {}},
        BatchCase{"ThreeOfFourWait", 4, 3, {}, {"r1", "r2", "r3"}},
        BatchCase{"TheFourthSendsAllOldestFirst",
                  4,
                  4,
                  {{"r1", "r2", "r3", "r4"}},
                  {}},
        BatchCase{"NineOfFour",
                  4,
                  9,
                  {{"r1", "r2", "r3", "r4"}, {"r5", "r6", "r7", "r8"}},
                  {"r9"}},
        BatchCase{"OneSendsEachAtOnce", 1, 3, {{"r1"}, {"r2"}, {"r3"}}, {}},
        BatchCase{"TwentyAtMost",
                  20,
                  20,
                  {{"r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",
                    "r8",  "r9",  "r10", "r11", "r12", "r13", "r14",
                    "r15", "r16", "r17", "r18", "r19", "r20"}},
                  {}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) {
      // The name becomes part of the test's name, so it may hold only letters, digits and
      // underscores.
      return info.param.name;
    });

TEST_F(QuarnCallbackTest, ALowerBatchSizeSendsEverythingWithTheNextHit) {
  settings_->SetWafPacketCount(4);
  Hit("r1");
  Hit("r2");
  Hit("r3");
  // Three hits are waiting, already more than the new size of 2, but changing the setting does not
  // send them by itself.
  settings_->SetWafPacketCount(2);
  EXPECT_THAT(net_.Lines(), IsEmpty()) << "applies from the next hit on";
  // The fourth hit finds the buffer over the limit, and all four leave in one message instead of
  // two messages of 2.
  Hit("r4");
  EXPECT_THAT(HitBatches(net_), ElementsAre(Ids{"r1", "r2", "r3", "r4"}));
  // From an empty buffer the new size applies exactly: r5 waits and r6 completes the pair.
  Hit("r5");
  Hit("r6");
  EXPECT_THAT(HitBatches(net_),
              ElementsAre(Ids{"r1", "r2", "r3", "r4"}, Ids{"r5", "r6"}));
}

// A batch whose send fails is lost, whatever the failure, and leaves the
// buffer empty: the hits after it make a batch of their own, and nothing is
// sent twice. A failure that is an exception (no memory for the message,
// say) ends at the engine's boundary, logged once.
void ThrowAtTheSend(const char* point) {
  // Throws at this one named point and lets others pass, so the hit is already buffered when its
  // send fails. The conversion to a string makes the comparison go by text, not by pointer.
  if (std::string(point) == "CQuarnCallback::SendBuffered")
    throw std::bad_alloc();
}

struct LostBatchCase {
  const char* name;
  bool refused;  // the agent refuses the send; else the send throws
  // A refused send still answers 0, whereas an exception is turned into -1 at the boundary.
  int answer;    // to the engine, for the hit that fills the lost batch
  std::vector<std::string> log;
};

void PrintTo(const LostBatchCase& c, std::ostream* os) { *os << c.name; }

class LostBatchTest : public QuarnCallbackTest,
                      public ::testing::WithParamInterface<LostBatchCase> {};

TEST_P(LostBatchTest, ALostBatchLeavesTheBufferEmpty) {
  const LostBatchCase& c = GetParam();
  // At a size of 2, lost1 waits, lost2 triggers the failing send, and lost3 waits again until the
  // flush fails as well.
  settings_->SetWafPacketCount(2);
  {
    // Lasts until the end of the block, so the sends after it succeed again.
    ScopedEnv refuse("KIVOR_NET_REFUSE", c.refused ? "1" : "0");
    if (!c.refused) SetBoundaryHookForTesting(&ThrowAtTheSend);
    EXPECT_EQ(Deliver(quarnsim::MakeRuleHitEvent(HitWithId("lost1"))), 0);
    EXPECT_EQ(Deliver(quarnsim::MakeRuleHitEvent(HitWithId("lost2"))),
              c.answer);
    // Answers 0 in both cases because it merely waits in an emptied buffer. Had lost1 and lost2
    // stayed, this hit would trigger another send, and the throwing case would answer -1.
    EXPECT_EQ(Deliver(quarnsim::MakeRuleHitEvent(HitWithId("lost3"))), 0);
    // The flush's batch is lost the same way; on the timer thread the
    // exception would end at the tick's boundary.
    if (c.refused) {
      callback_->FlushRuleHits();
    } else {
      EXPECT_THROW(callback_->FlushRuleHits(), std::bad_alloc);
    }
    // The hook is not tied to the scope as the environment variable is; left in place, it would
    // also break the sends below.
    SetBoundaryHookForTesting(nullptr);
  }
  // The flush line is expected in both cases although the flushed batch never arrives, so this
  // line does not prove delivery.
  EXPECT_EQ(log_.Texts(), c.log);
  EXPECT_THAT(net_.Lines(), IsEmpty());

  // A leftover lost3 would pair with next1 and shift the batches; next1 and next2 going out
  // together shows that nothing remained.
  EXPECT_EQ(Hit("next1"), 0);
  EXPECT_EQ(Hit("next2"), 0);
  EXPECT_EQ(Hit("next3"), 0);
  callback_->FlushRuleHits();
  EXPECT_THAT(HitBatches(net_),
              ElementsAre(Ids{"next1", "next2"}, Ids{"next3"}));
}

INSTANTIATE_TEST_SUITE_P(
    HitBuffer, LostBatchTest,
    ::testing::Values(LostBatchCase{"Refused", true, 0, {"flush waf rule hit"}},
                      LostBatchCase{"OutOfMemory",
                                    false,
                                    -1,
                                    {"engine event refused: out of memory",
                                     "flush waf rule hit"}}),
    [](const ::testing::TestParamInfo<LostBatchCase>& info) {
      return info.param.name;
    });

TEST_F(QuarnCallbackTest, HitsAreDroppedWhileReportingIsOff) {
  // No batch size is set here: the test needs the default to be large enough that two hits stay in
  // the buffer.
  Hit("kept1");
  Hit("kept2");
  settings_->SetRpWaf(false);
  EXPECT_EQ(Hit("dropped1"), -1);
  EXPECT_EQ(Hit("dropped2"), -1);
  EXPECT_EQ(Hit("dropped3"), -1);
  EXPECT_THAT(net_.Lines(), IsEmpty()) << "dropped hits do not fill the batch";
  EXPECT_THAT(log_.Texts(), IsEmpty()) << "nor are they logged";

  // The switch is applied when a hit arrives, not when the buffer is sent.
  callback_->FlushRuleHits();  // buffered before the switch: still sent
  EXPECT_THAT(HitBatches(net_), ElementsAre(Ids{"kept1", "kept2"}));
  settings_->SetRpWaf(true);
  EXPECT_EQ(Hit("again"), 0);
  callback_->FlushRuleHits();
  EXPECT_THAT(HitBatches(net_),
              ElementsAre(Ids{"kept1", "kept2"}, Ids{"again"}));
}

TEST_F(QuarnCallbackTest, TheRecordFieldsOfAHit) {
  // Each hit goes out at once, so no flush is needed before reading the message.
  settings_->SetWafPacketCount(1);
  // The explicit length of 8 keeps the NUL and the y; built from the bare literal, the string
  // would end after the x.
  quarnsim::RuleHit hit = HitWithId("100001", std::string("GET /x\0y", 8));
  // With all bits set, a signed conversion on the way would show up as -1 instead of 4294967295.
  hit.action = 0xFFFFFFFFu;
  const std::string before =
      kvr::CTimeUtil::GetCurrentDataTime().ToString("%Y-%m-%d %H:%M:%S");
  ASSERT_EQ(Hit(hit), 0);
  const std::string after =
      kvr::CTimeUtil::GetCurrentDataTime().ToString("%Y-%m-%d %H:%M:%S");

  const std::vector<std::string> bodies = Bodies(net_, "T_MSG_WAF_RULE_HIT");
  ASSERT_EQ(bodies.size(), 1u);
  rapidjson::Document doc;
  ParseBody(bodies[0], &doc);
  const rapidjson::Value& sent = doc["payload"][0];
  EXPECT_EQ(Text(sent["rule_id"]), "100001");
  EXPECT_EQ(sent["len"].GetInt(), 8);
  EXPECT_EQ(Text(sent["content"]), hit.payload)
      << "the NUL and what follows are kept";
  // The addresses and ports were filled in by HitWithId. This value is above 2147483647, so it
  // would not survive a signed 32-bit field.
  EXPECT_EQ(sent["sip"].GetUint64(), 3232235786u);
  EXPECT_EQ(sent["sport"].GetUint(), 51000u);
  EXPECT_EQ(sent["dport"].GetUint(), 80u);
  EXPECT_EQ(sent["dip"].GetUint64(), 167772165u);
  EXPECT_EQ(sent["action"].GetUint(), 4294967295u);
  // The time of receipt: its shape, and between the clock before and after.
  const std::string hittime = Text(sent["hittime"]);
  EXPECT_TRUE(std::regex_match(
      hittime,
      std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << hittime;
  // The format has a fixed width with the largest unit first, so comparing the texts compares the
  // times. Equality is allowed because all three may fall in the same second.
  EXPECT_LE(before, hittime);
  EXPECT_LE(hittime, after);
}

TEST_F(QuarnCallbackTest, TheRuleIdEndsAtItsNulOrTheField) {
  // Matters only for the hit sent at the end; the table's records are parsed but not delivered.
  settings_->SetWafPacketCount(1);
  const std::string forty(40, 'k');
  struct Case {
    const char* name;
    std::string field;
    std::string rule_id;
  };
  // The 40-byte id fills its field and has no terminator, so reading must stop at the field's
  // width. The last case shows that high bytes pass through unchanged.
  const Case cases[] = {
      {"40 bytes without a NUL", forty, forty},
      {"39 bytes", std::string(39, 'n'), std::string(39, 'n')},
      {"a NUL inside", std::string("abc\0def", 7), "abc"},
      {"empty", "", ""},
      {"bytes of 0x80 and above", "\xe4\xb8\xad-\xff", "\xe4\xb8\xad-\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarnsim::RuleHit hit = HitWithId(c.field);
    EventRecord record = quarnsim::MakeRuleHitEvent(hit);
    const EngineEvent event(record.data());
    EXPECT_EQ(event.RuleId(), c.rule_id);
  }
  // And as it is sent: the payload length behind the field is not part of
  // a full-length id.
  Hit(forty);
  const std::vector<std::vector<std::string>> batches = HitBatches(net_);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_THAT(batches[0], ElementsAre(forty));
}

// `content` is the payload converted from the local code page (ASCII-only
// payloads skip the conversion), `len` the engine's payload length, which
// the conversion may exceed. The expected texts are written out for the
// code pages the builds run with: the C locale natively (every byte of 0x80
// and above is unknown there), 1252 and 936 under Wine.
TEST_F(QuarnCallbackTest, ContentIsThePayloadInUtf8) {
  struct Case {
    const char* what;
    std::string payload;
    const char* ascii;  // POSIX, C locale
    const char* utf8;   // POSIX, a UTF-8 locale: unchanged
    const char* cp1252;
    const char* cp936;  // null: not a text of that code page
  };
  // A marker recognised by its address: the check below compares pointers, so the rows must use
  // this variable and not a literal of their own.
  const char* kSame = "";  // the payload itself
  // Some literals are split after \xE9 because a hex escape swallows all hex digits that follow
  // it, and the a to f of the text would become part of the escape. In the last two rows the high
  // byte is at index 5 and at index 11, hence in the first and second group of eight.
  const Case cases[] = {
      {"ASCII, NUL and controls", std::string("GET /a\0b\r\n\x01\x7f", 12),
       kSame, kSame, kSame, kSame},
      {"only the first byte high", "\xE9GET /", "\xEF\xBF\xBDGET /", kSame,
       "\xC3\xA9GET /", nullptr},
      {"only the last byte high", "GET /\xE9", "GET /\xEF\xBF\xBD", kSame,
       "GET /\xC3\xA9", nullptr},
      {"no ASCII byte", "\xE9\xE8", "\xEF\xBF\xBD\xEF\xBF\xBD", kSame,
       "\xC3\xA9\xC3\xA8", nullptr},
      {"a full-width colon of 936", "q=\xA3\xBA", "q=\xEF\xBF\xBD\xEF\xBF\xBD",
       kSame, "q=\xC2\xA3\xC2\xBA", "q=\xEF\xBC\x9A"},
      {"empty", "", kSame, kSame, kSame, kSame},
      // The ASCII test reads eight bytes at a time: a high byte in the first
      // and in the second eight, each among ASCII ones.
      {"high in the first eight",
       "GET /\xE9"
       "abcdefghij",
       "GET /\xEF\xBF\xBD"
       "abcdefghij",
       kSame,
       "GET /\xC3\xA9"
       "abcdefghij",
       nullptr},
      {"high in the second eight",
       "abcdefghijk\xE9"
       "mnopqrs",
       "abcdefghijk\xEF\xBF\xBD"
       "mnopqrs",
       kSame,
       "abcdefghijk\xC3\xA9"
       "mnopqrs",
       nullptr},
  };
  const std::string codePage = os::LocalCodePage();
  settings_->SetWafPacketCount(1);
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* expected = codePage == "ascii"    ? c.ascii
                           : codePage == "utf8"   ? c.utf8
                           : codePage == "cp1252" ? c.cp1252
                           : codePage == "cp936"  ? c.cp936
                                                  : nullptr;
    // Under cp936, five of the eight rows have no expectation and are passed over.
    if (expected == nullptr) continue;
    ++checked;
    // Removes the previous case's message, so that the single body required below is this one's.
    RemoveFile(net_.path());
    quarnsim::RuleHit hit = HitWithId("p");
    hit.payload = c.payload;
    ASSERT_EQ(Hit(hit), 0);
    const std::vector<std::string> bodies = Bodies(net_, "T_MSG_WAF_RULE_HIT");
    ASSERT_EQ(bodies.size(), 1u);
    rapidjson::Document doc;
    ParseBody(bodies[0], &doc);
    EXPECT_EQ(Text(doc["payload"][0]["content"]),
              expected == kSame ? c.payload : expected);
    // The length counts the bytes before conversion: in the C locale the four bytes of the colon
    // case become eight in the content, while len stays 4.
    EXPECT_EQ(doc["payload"][0]["len"].GetInt(),
              static_cast<int>(c.payload.size()));
  }
  // On an unlisted code page no row is compared, and the test reports a skip instead of a pass.
  if (checked == 0) GTEST_SKIP() << "no expectation for code page " << codePage;
}

// --- diagnostics ---------------------------------------------------------

TEST_F(QuarnCallbackTest, TheThirdOfThreeSendsTheSumsAndResets) {
  settings_->SetDiagnostic(3);
  std::vector<int32_t> a(11), b(11), c(11);
  // Different values per slot reveal counters that are mixed up. Slot i sums to i + 100 * i - 1,
  // so slot 0 gives -1 and slot 10 gives 1009.
  for (int i = 0; i < 11; ++i) {
    a[i] = i;
    b[i] = 100 * i;
    c[i] = -1;
  }
  EXPECT_EQ(Diagnostic(quarnsim::MakeDiagnosticEvent(a)), 0);
  EXPECT_EQ(Diagnostic(quarnsim::MakeDiagnosticEvent(b)), 0);
  EXPECT_THAT(net_.Lines(), IsEmpty());
  EXPECT_THAT(log_.Texts(), IsEmpty());
  EXPECT_EQ(Diagnostic(quarnsim::MakeDiagnosticEvent(c)), 0);
  EXPECT_THAT(DiagnosticReports(net_),
              ElementsAre(ElementsAre(-1, 100, 201, 302, 403, 504, 605, 706,
                                      807, 908, 1009)));
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{"report waf diagnostic data"});

  // Three events of 2 make 6 in each slot; anything kept from the first cycle would shift the
  // slots by unequal amounts.
  for (int i = 0; i < 3; ++i) Diagnostic(DiagnosticWith(2));
  const std::vector<std::vector<int>> reports = DiagnosticReports(net_);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], std::vector<int>(11, 6))
      << "the totals started again at 0";
}

TEST_F(QuarnCallbackTest, ARecordWithoutElevenCountersIsNotCounted) {
  settings_->SetDiagnostic(3);
  Diagnostic(DiagnosticWith(1));
  // The counts next to 11 on both sides, none, and a negative one.
  for (int count : {10, 12, 0, -1}) {
    SCOPED_TRACE(count);
    // A vector cannot have -1 elements, so that case starts with an empty record and gets its
    // count written in afterwards. The value 1000 would stand out in the totals if a refused
    // record were added.
    EventRecord record = DiagnosticWith(1000, count < 0 ? 0 : count);
    quarnsim::PutInt32(&record, quarnsim::kDiagnosticCountOffset, count);
    EXPECT_EQ(Diagnostic(record), -1);
  }
  Diagnostic(DiagnosticWith(1));
  EXPECT_THAT(net_.Lines(), IsEmpty()) << "two accepted events of three";
  // The third accepted event ends the cycle at 1 + 1 + 1 = 3, so the four refused ones neither
  // advanced the cycle nor added to it.
  Diagnostic(DiagnosticWith(1));
  EXPECT_THAT(DiagnosticReports(net_), ElementsAre(std::vector<int>(11, 3)));
}

TEST_F(QuarnCallbackTest, ANewIntervalAppliesFromTheNextCycle) {
  settings_->SetDiagnostic(3);
  Diagnostic(DiagnosticWith(1));
  // A cycle keeps the interval it began with, so the change to 5 in the middle of this one waits.
  settings_->SetDiagnostic(5);
  Diagnostic(DiagnosticWith(1));
  Diagnostic(DiagnosticWith(1));
  EXPECT_THAT(DiagnosticReports(net_), ElementsAre(std::vector<int>(11, 3)))
      << "this cycle still ends at 3";
  // Four events are one short of the new interval, so the count of reports stays at 1 until the
  // fifth.
  for (int i = 0; i < 4; ++i) Diagnostic(DiagnosticWith(1));
  EXPECT_EQ(DiagnosticReports(net_).size(), 1u);
  Diagnostic(DiagnosticWith(1));
  EXPECT_THAT(DiagnosticReports(net_),
              ElementsAre(std::vector<int>(11, 3), std::vector<int>(11, 5)));
}

// The interval is read at the first event that is accepted, not at a
// refused one before it.
TEST_F(QuarnCallbackTest, TheIntervalIsReadAtTheFirstAcceptedEvent) {
  settings_->SetDiagnostic(3);
  // Refused for its 10 counters, so it must not fix the interval at 3; if it did, the two events
  // below would not complete a cycle.
  Diagnostic(DiagnosticWith(1, 10));
  settings_->SetDiagnostic(2);
  Diagnostic(DiagnosticWith(1));
  Diagnostic(DiagnosticWith(1));
  EXPECT_THAT(DiagnosticReports(net_), ElementsAre(std::vector<int>(11, 2)));
}

// 2147483647 + 2 is 2147483649, which is 2^32 too large for the signed range's view of it and so
// reads as -2147483647.
TEST_F(QuarnCallbackTest, TotalsWrapAroundAt32Bits) {
  settings_->SetDiagnostic(2);
  Diagnostic(DiagnosticWith(2147483647));
  Diagnostic(DiagnosticWith(2));
  EXPECT_THAT(DiagnosticReports(net_),
              ElementsAre(std::vector<int>(11, -2147483647)));
}

// Each event opens and closes its own cycle, so the reports show 1, 2 and 3, not the running
// totals 1, 3 and 6.
TEST_F(QuarnCallbackTest, AnIntervalOfOneReportsEveryEvent) {
  settings_->SetDiagnostic(1);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Diagnostic(DiagnosticWith(i)), 0);
  EXPECT_THAT(DiagnosticReports(net_),
              ElementsAre(std::vector<int>(11, 1), std::vector<int>(11, 2),
                          std::vector<int>(11, 3)));
  EXPECT_EQ(log_.Count("report waf diagnostic data"), 3);
}

}  // namespace
}  // namespace kqtest
