// The simulated engine's own rules and its inspection of traffic: which
// rule texts it can read, which requests it inspects, which rule gives the
// hit, the traffic text's format, and the bound on what its call log keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A rule set text of `rules`, framed as the module frames it.
std::string RuleSetText(const std::vector<std::string>& rules) {
  // For the rules "A" and "B" this gives "totcnt=2\n\nA\n\nB\n\n": the count, then the rules, each
  // closed by a blank line, the last one too.
  std::string text = "totcnt=" + std::to_string(rules.size()) + "\n\n";
  for (const std::string& rule : rules) text += rule + "\n\n";
  return text;
}

// One request line of a traffic text.
std::string Request(const std::string& dst, const std::string& payload) {
  return "{\"src\":\"10.1.2.3:50412\",\"dst\":\"" + dst + "\",\"payload\":\"" +
         payload + "\"}\n";
}

// Drives the engine through its own entries and reads back the hits it delivers. A test that
// expects hits calls Run(), then Load() and Protect(), then sends traffic, and calls HitIds()
// last. Run() has to come first because it clears the event log, and HitIds() accepts nothing but
// rule hits there.
class InspectTest : public SimTest {
 protected:
  // Both modules installed and the engine started; the start's log lines
  // delivered and cleared.
  void Run() {
    Install(2);
    Install(4);
    // A fatal failure here ends Run() only; the calling test goes on with an engine that is not
    // running.
    ASSERT_EQ(e_.start_defense_engine(), 0);
    // The lines arrive on the engine's thread, so they must be delivered before the log is
    // cleared. Cleared first, the log could still receive one later, and HitIds() would fail on
    // its event type.
    sim_.Drain();
    EventLog::Get().Clear();
  }

  // Loads one rule set as type 1 (custom) or type 0 (default) and hands back the engine's own
  // result, so that tests can expect a refusal (-22) as well as success (0).
  int Load(int type, const std::vector<std::string>& rules) {
    const std::string text = RuleSetText(rules);
    std::vector<char> buffer(text.begin(), text.end());
    // The size counts the text's bytes without a terminating NUL. The record points into a local
    // buffer that is gone once Load() returns.
    RuleRecord record = {type, buffer.data(), static_cast<int>(buffer.size())};
    return e_.load_rule(4, &record);
  }

  void Protect(const std::vector<unsigned short>& ports) {
    std::vector<unsigned char> record =
        PortRecordBytes(2, static_cast<uint32_t>(ports.size()), ports);
    // The entry gets a bare pointer and no length, so the port count inside the record has to
    // match the ports that follow it.
    ASSERT_EQ(e_.protect_ports(record.data()), 0);
  }

  // The rule ids of the hits delivered, in delivery order.
  std::vector<std::string> HitIds() {
    // Hits are delivered on another thread; without the drain the list could be read before the
    // last ones are in. Nothing is cleared here, so a second call would return the earlier hits
    // again.
    sim_.Drain();
    std::vector<std::string> ids;
    for (const EventLog::Delivery& d : EventLog::Get().Deliveries()) {
      const unsigned char* r =
          reinterpret_cast<const unsigned char*>(d.bytes.data());
      // Every delivery since the last clear must be a rule hit; a stray log event fails the test
      // here instead of turning into a meaningless id.
      EXPECT_EQ(quarnsim::GetInt32(r, quarnsim::kEventTypeOffset),
                quarnsim::kEventTypeWaf);
      EXPECT_EQ(quarnsim::GetInt32(r, quarnsim::kEventSubTypeOffset),
                quarnsim::kWafSubTypeRuleHit);
      const std::string id =
          d.bytes.substr(quarnsim::kHitRuleIdOffset, quarnsim::kHitRuleIdSize);
      // The id sits in a field of fixed size and is cut at its first NUL. When there is none,
      // find() returns npos and substr() keeps the whole field.
      ids.push_back(id.substr(0, id.find('\0')));
    }
    return ids;
  }
};

// One rule in a frame of its own: which the engine can read.
TEST_F(InspectTest, RuleSyntax) {
  struct Case {
    const char* what;
    std::string rule;
    int expected;
  };
  // A field's name ends at its first colon, so "id:a:b" has the value "a:b". A semicolon ends the
  // field wherever it stands: in "contains:a;deny" the word "deny" is a field of its own, and is
  // refused for want of a colon. The limits are tested on both sides: ids of 40 and 41 bytes,
  // actions 4294967295 (2^32 - 1) and 4294967296.
  const Case cases[] = {
      {"three fields", "id:A;action:1;contains:a", 0},
      {"any order", "contains:a;action:1;id:A", 0},
      {"empty fields skipped", ";id:A;;action:1;contains:a;", 0},
      {"colons inside values", "id:a:b;action:0;contains:c:d", 0},
      {"an id of 40 bytes",
       "id:" + std::string(40, 'i') + ";action:1;contains:a", 0},
      {"the largest action", "id:A;action:4294967295;contains:a", 0},
      {"blanks inside a value", "id:A;action:1;contains:union select", 0},
      {"no fields at all", "A", -22},
      {"only blanks", "  ", -22},
      {"no id", "action:1;contains:a", -22},
      {"no action", "id:A;contains:a", -22},
      {"no contains", "id:A;action:1", -22},
      {"empty id", "id:;action:1;contains:a", -22},
      {"an id of 41 bytes",
       "id:" + std::string(41, 'i') + ";action:1;contains:a", -22},
      {"empty contains", "id:A;action:1;contains:", -22},
      {"action not decimal", "id:A;action:0x1;contains:a", -22},
      {"negative action", "id:A;action:-1;contains:a", -22},
      {"action beyond 32 bits", "id:A;action:4294967296;contains:a", -22},
      {"empty action", "id:A;action:;contains:a", -22},
      {"an id twice", "id:A;id:B;action:1;contains:a", -22},
      {"an unknown field", "id:A;action:1;contains:a;level:high", -22},
      {"a field name in upper case", "ID:A;action:1;contains:a", -22},
      {"a blank before a field name", "id:A; action:1;contains:a", -22},
      {"a field without a colon", "id:A;action:1;contains:a;deny", -22},
  };
  // Loading needs the module installed but not the engine started, so Run() is not called here.
  Install(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(1, {c.rule}), c.expected);
  }
  // One unreadable rule among readable ones refuses the whole set.
  EXPECT_EQ(Load(0, {"id:A;action:1;contains:a", "A"}), -22);
}

struct TrafficCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores, or GoogleTest rejects it.
  const char* name;
  std::vector<std::string> custom;    // type 1; empty: none loaded
  std::vector<std::string> defaults;  // type 0; empty: none loaded
  std::vector<unsigned short> ports;  // empty: protect_ports never called
  std::string traffic;
  std::vector<std::string> hits;  // rule ids, in delivery order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrafficCase. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TrafficCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter in a class of its own, so that the tests on InspectTest can stay plain TEST_F
// tests.
class InspectTrafficTest : public InspectTest,
                           public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(InspectTrafficTest, FirstMatchingRuleGivesTheHit) {
  const TrafficCase& c = GetParam();
  Run();
  if (!c.custom.empty()) {
    ASSERT_EQ(Load(1, c.custom), 0);
  }
  if (!c.defaults.empty()) {
    ASSERT_EQ(Load(0, c.defaults), 0);
  }
  if (!c.ports.empty()) Protect(c.ports);
  // The call returns the number of hits at once, while their records arrive later on the engine's
  // thread; the count and the delivered ids are checked separately.
  EXPECT_EQ(sim_.Traffic(c.traffic), static_cast<int>(c.hits.size()));
  EXPECT_THAT(HitIds(), ElementsAreArray(c.hits));
}

// In the first case, of the requests to 8080, 443, 81 and 80 only the second and the last reach a
// protected port, which gives two hits. In TextOrderWithinARuleSet both rules match, and d-2 wins
// because it stands first in the rule text, although "union" comes first in the payload. For
// NonAsciiBytesCompareExactly, U+00C9 and U+00E9 are C3 89 and C3 A9 in UTF-8, so only the second
// request matches. The rule in HexPayloads is split into two literals because "\x01b" would be
// read as a single escape.
const TrafficCase kTrafficCases[] = {
    {"OnlyProtectedPortsAreInspected",
     {"id:c-union;action:1;contains:union"},
     {},
     {80, 443},
     Request("10.0.0.5:8080", "union") + Request("10.0.0.5:443", "union") +
         Request("10.0.0.5:81", "union") + Request("10.0.0.5:80", "union"),
     {"c-union", "c-union"}},
    {"TheSourcePortDoesNotCount",
     {"id:c-union;action:1;contains:union"},
     {},
     {80},
     "{\"src\":\"10.1.2.3:80\",\"dst\":\"10.0.0.5:8080\",\"payload\":\"union\"}",
     {}},
    {"CustomRulesBeforeDefaultRules",
     {"id:c-select;action:1;contains:select"},
     {"id:d-union;action:2;contains:union"},
     {80},
     Request("10.0.0.5:80", "union select") + Request("10.0.0.5:80", "union"),
     {"c-select", "d-union"}},
    {"TextOrderWithinARuleSet",
     {},
     {"id:d-2;action:1;contains:select", "id:d-1;action:1;contains:union"},
     {80},
     Request("10.0.0.5:80", "union select"),
     {"d-2"}},
    {"OneHitPerRequestWhateverMatches",
     {"id:c-1;action:1;contains:a", "id:c-2;action:1;contains:b"},
     {"id:d-1;action:1;contains:ab"},
     {80},
     Request("10.0.0.5:80", "ab") + Request("10.0.0.5:80", "ba"),
     {"c-1", "c-1"}},
    {"NoPortsLoadedNothingInspected",
     {"id:c-union;action:1;contains:union"},
     {"id:d-union;action:1;contains:union"},
     {},
     Request("10.0.0.5:80", "union"),
     {}},
    {"AsciiCaseIgnored",
     {"id:c-union;action:1;contains:Union Select"},
     {},
     {80},
     Request("10.0.0.5:80", "1 UNION SELECT 2") +
         Request("10.0.0.5:80", "1 union  select 2"),
     {"c-union"}},
    {"NonAsciiBytesCompareExactly",
     {"id:c-e;action:1;contains:\xC3\xA9"},
     {},
     {80},
     Request("10.0.0.5:80", "\\u00c9") + Request("10.0.0.5:80", "\\u00e9"),
     {"c-e"}},
    {"HexPayloads",
     {"id:c-nul;action:1;contains:a\x01"
      "b"},
     {},
     {80},
     "{\"src\":\"10.1.2.3:1\",\"dst\":\"10.0.0.5:80\",\"payload_hex\":\"00410142\"}\n",
     {"c-nul"}},
    {"NoRulesNoHits", {}, {}, {80}, Request("10.0.0.5:80", "union"), {}},
    {"PayloadThatNoRuleHolds",
     {"id:c-union;action:1;contains:union"},
     {},
     {80},
     Request("10.0.0.5:80", "GET / HTTP/1.1") + Request("10.0.0.5:80", "unio"),
     {}},
};

INSTANTIATE_TEST_SUITE_P(Requests, InspectTrafficTest,
                         ::testing::ValuesIn(kTrafficCases),
                         [](const ::testing::TestParamInfo<TrafficCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(InspectTest, HitCarriesTheRequestAndTheRule) {
  Run();
  ASSERT_EQ(Load(1, {"id:sqli-union;action:3;contains:union select"}), 0);
  Protect({80});
  ASSERT_EQ(
      sim_.Traffic("{\"src\":\"192.168.0.1:51000\",\"dst\":\"10.0.0.2:80\","
                   "\"payload\":\"GET /?id=1 union select 2\\u0000\\u00ff\"}"),
      1);
  // The count takes in the events that Run() already drained, whereas the event log was cleared
  // there and holds the hit alone.
  ASSERT_EQ(sim_.Drain(), 4) << "two log lines, the start's, and the hit";
  const std::vector<EventLog::Delivery> d = EventLog::Get().Deliveries();
  ASSERT_EQ(d.size(), 1u);

  quarnsim::RuleHit hit;
  // The first part of the address is the highest byte: C0 A8 00 01 is 192.168.0.1.
  hit.source_ip = 0xC0A80001;
  hit.dest_ip = 0x0A000002;
  hit.source_port = 51000;
  hit.dest_port = 80;
  hit.action = 3;
  hit.rule_id = "sqli-union";
  hit.payload = "GET /?id=1 union select 2";
  // Appended as a single char, because a NUL inside a string literal would end the text when it is
  // assigned. It shows that a payload is carried on past a NUL.
  hit.payload += '\0';
  hit.payload += "\xC3\xBF";  // the JSON text's U+00FF, as UTF-8
  const quarnsim::EventRecord expected = quarnsim::MakeRuleHitEvent(hit, 3);
  EXPECT_EQ(d[0].bytes, std::string(expected.begin(), expected.end()));
  EXPECT_NE(d[0].thread, std::this_thread::get_id())
      << "delivered on the engine's thread";
}

TEST_F(InspectTest, OnlyARunningEngineWithTheWafModuleOnInspects) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int hits;
  };
  // Each prepare step changes one thing in a setup that would give a hit; "running" changes
  // nothing and is the control. The last case shows that rules and ports outlive a kill, as they
  // are not loaded again after the restart.
  const Case cases[] = {
      {"running", [] {}, 1},
      {"stopped", [this] { ASSERT_EQ(e_.stop_defense_engine(), 0); }, 0},
      {"killed", [this] { sim_.Kill(); }, 0},
      {"WAF module switched off",
       [this] { ASSERT_EQ(e_.handle_module_status(4, 2), 0); }, 0},
      {"WAF module removed", [this] { ASSERT_EQ(e_.uninit_defense_mod(4), 0); },
       0},
      {"custom rules freed", [this] { ASSERT_EQ(e_.free_rule(4, 1), 0); }, 0},
      {"the other rule type freed",
       [this] { ASSERT_EQ(e_.free_rule(4, 0), 0); }, 1},
      {"killed and started again",
       [this] {
         sim_.Kill();
         ASSERT_EQ(e_.start_defense_engine(), 0);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left the engine stopped, killed or without its module, so each one
    // starts from a reset engine.
    sim_.Reset();
    EventLog::Get().Clear();
    Run();
    ASSERT_EQ(Load(1, {"id:c-union;action:1;contains:union"}), 0);
    Protect({80});
    c.prepare();
    EXPECT_EQ(sim_.Traffic(Request("10.0.0.5:80", "union")), c.hits);
  }
}

TEST_F(InspectTest, UnreadableRuleTextKeepsTheRulesHeld) {
  Run();
  ASSERT_EQ(Load(1, {"id:old;action:1;contains:union"}), 0);
  Protect({80});
  // The first rule of this set is readable and would match the same request. The id "old" in the
  // hit therefore proves that nothing of a refused set is taken over.
  EXPECT_EQ(Load(1, {"id:new;action:1;contains:union", "not a rule"}), -22);
  EXPECT_EQ(Load(1, {"id:new;action:1;contains:union;deny"}), -22);
  EXPECT_EQ(sim_.Traffic(Request("10.0.0.5:80", "union")), 1);
  EXPECT_THAT(HitIds(), ElementsAre("old"));
}

TEST_F(InspectTest, LaterLoadReplacesTheRulesOfItsType) {
  Run();
  ASSERT_EQ(Load(1, {"id:old;action:1;contains:union"}), 0);
  ASSERT_EQ(Load(1, {"id:new;action:1;contains:select"}), 0);
  Protect({80});
  // Had the second load added to the first, both requests would hit; one hit, by "new", shows that
  // the set was replaced.
  ASSERT_EQ(sim_.Traffic(Request("10.0.0.5:80", "union") +
                         Request("10.0.0.5:80", "select")),
            1);
  EXPECT_THAT(HitIds(), ElementsAre("new"));
}

TEST_F(InspectTest, TrafficText) {
  struct Case {
    const char* what;
    std::string text;
    int hits;  // -1: refused
    // Counted from 1. For an accepted text neither this nor the error is compared.
    int line;
    const char* error;
  };
  const std::string good = Request("10.0.0.5:80", "union");
  // Columns count from 1 too: {"src": is 7 characters long, so the missing value is reported at
  // column 8. With two objects on a line, the first takes 57 characters and a blank follows, which
  // puts the second at column 59. The wording after "not JSON: " is RapidJSON's own, so these
  // texts depend on that library.
  const Case cases[] = {
      {"empty", "", 0, 0, ""},
      {"one request without a line feed", good.substr(0, good.size() - 1), 1, 0,
       ""},
      {"blank lines and CR LF",
       "\n  \r\n" + good.substr(0, good.size() - 1) + "\r\n\t\n", 1, 0, ""},
      {"members in any order",
       "{\"payload\":\"union\",\"dst\":\"10.0.0.5:80\",\"src\":\"0.0.0.0:0\"}",
       1, 0, ""},
      {"not JSON", good + "{\"src\":", -1, 2,
       "not JSON: Invalid value. (column 8)"},
      {"an array", "[1]", -1, 1, "not a JSON object"},
      {"an unknown member",
       "{\"src\":\"1.2.3.4:5\",\"dst\":\"10.0.0.5:80\",\"payload\":\"\",\"x\":\"\"}",
       -1, 1, "unknown member \"x\""},
      {"a number for a string",
       "{\"src\":\"1.2.3.4:5\",\"dst\":\"10.0.0.5:80\",\"payload\":5}", -1, 1,
       "\"payload\" is not a string"},
      {"no payload", "{\"src\":\"1.2.3.4:5\",\"dst\":\"10.0.0.5:80\"}", -1, 1,
       "needs \"src\", \"dst\" and \"payload\" or \"payload_hex\""},
      {"no src", "{\"dst\":\"10.0.0.5:80\",\"payload\":\"\"}", -1, 1,
       "needs \"src\", \"dst\" and \"payload\" or \"payload_hex\""},
      {"both payloads",
       "{\"src\":\"1.2.3.4:5\",\"dst\":\"10.0.0.5:80\",\"payload\":\"\","
       "\"payload_hex\":\"\"}",
       -1, 1, "both \"payload\" and \"payload_hex\""},
      {"odd hex",
       "{\"src\":\"1.2.3.4:5\",\"dst\":\"10.0.0.5:80\",\"payload_hex\":\"abc\"}",
       -1, 1, "\"payload_hex\" is not an even number of hex digits"},
      {"no hex",
       "{\"src\":\"1.2.3.4:5\",\"dst\":\"10.0.0.5:80\",\"payload_hex\":\"zz\"}",
       -1, 1, "\"payload_hex\" is not an even number of hex digits"},
      {"an address part above 255", Request("10.0.0.256:80", "union"), -1, 1,
       "\"dst\" is not ADDRESS:PORT"},
      {"a port above 65535", Request("10.0.0.5:65536", "union"), -1, 1,
       "\"dst\" is not ADDRESS:PORT"},
      {"no port", Request("10.0.0.5", "union"), -1, 1,
       "\"dst\" is not ADDRESS:PORT"},
      {"three address parts", Request("10.0.5:80", "union"), -1, 1,
       "\"dst\" is not ADDRESS:PORT"},
      {"a name for an address", Request("localhost:80", "union"), -1, 1,
       "\"dst\" is not ADDRESS:PORT"},
      {"junk after the port", Request("10.0.0.5:80 ", "union"), -1, 1,
       "\"dst\" is not ADDRESS:PORT"},
      {"a bad src",
       "{\"src\":\"1.2.3.4\",\"dst\":\"10.0.0.5:80\",\"payload\":\"\"}", -1, 1,
       "\"src\" is not ADDRESS:PORT"},
      {"two objects on a line",
       "{\"src\":\"1.2.3.4:5\",\"dst\":\"10.0.0.5:80\","
       "\"payload\":\"union\"} {}",
       -1, 1,
       "not JSON: The document root must not be followed by other values. (column 59)"},
      // Nothing of a refused text is inspected, not even its good lines.
      {"a bad third line", good + good + "x\n" + good, -1, 3,
       "not JSON: Invalid value. (column 1)"},
  };
  Run();
  ASSERT_EQ(Load(1, {"id:c-union;action:1;contains:union"}), 0);
  Protect({80});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Values that no case expects, so an output that is left unwritten fails the comparison.
    int line = -5;
    std::string error = "unset";
    EXPECT_EQ(sim_.Traffic(c.text, &line, &error), c.hits);
    if (c.hits < 0) {
      EXPECT_EQ(line, c.line);
      EXPECT_EQ(error, c.error);
    }
  }
  // Only the accepted texts' hits, each once.
  EXPECT_THAT(HitIds(), ElementsAre("c-union", "c-union", "c-union"));
}

TEST_F(InspectTest, TrafficArgumentsAreChecked) {
  // Calls the export directly, to pass null pointers and a short buffer. The cast checks nothing,
  // so this type has to match the export's signature.
  typedef int (*TrafficFn)(const char*, int, int*, char*, int);
  auto traffic = reinterpret_cast<TrafficFn>(sim_.Symbol("quarn_sim_traffic"));
  ASSERT_NE(traffic, nullptr);
  EXPECT_EQ(traffic(nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(traffic(nullptr, 3, nullptr, nullptr, 0), -1);
  EXPECT_EQ(traffic("x", -1, nullptr, nullptr, 0), -1);
  char error[8];
  // Filled so that the terminator found below can only have been written by the call.
  std::memset(error, 'x', sizeof(error));
  // The full message is "not a JSON object"; a size of 4 leaves room for three characters and the
  // NUL.
  EXPECT_EQ(traffic("[]", 2, nullptr, error, 4), -1);
  EXPECT_STREQ(error, "not") << "cut as the call log's texts";
}

TEST_F(InspectTest, CallLogKeepsTheBytesOfItsRecentCallsOnly) {
  // The export is used directly because SimEngine::CallData() returns an empty string both for
  // bytes let go (-2) and for a call that had none (0).
  typedef int (*CallDataFn)(int, void*, int);
  auto data = reinterpret_cast<CallDataFn>(sim_.Symbol("quarn_sim_call_data"));
  ASSERT_NE(data, nullptr);
  Install(4);  // call 0
  // Three rule sets of about 600 KiB: the log holds 1 MiB of bytes.
  const std::string big(size_t{600} * 1024, 'x');
  const std::string rule = "id:A;action:1;contains:" + big;
  ASSERT_EQ(Load(1, {rule}), 0);  // call 1
  ASSERT_EQ(Load(0, {rule}), 0);  // call 2
  // 614435 bytes: 10 for the count line and its blank line, 23 for the rule up to "contains:",
  // 614400 for the value and 2 line feeds. Two such sets make 1228870, more than the 1048576 the
  // log holds, so the older one is let go.
  const int size = static_cast<int>(RuleSetText({rule}).size());
  EXPECT_EQ(data(1, nullptr, 0), -2) << "let go";
  EXPECT_EQ(data(2, nullptr, 0), size);
  EXPECT_EQ(sim_.CallData(2), RuleSetText({rule}));
  // The newest call's bytes stay whatever their size.
  const std::string huge =
      "id:B;action:1;contains:" + std::string(3 << 20, 'y');
  // At 3145763 bytes this set exceeds the limit on its own, so it is kept and all older bytes go.
  ASSERT_EQ(Load(1, {huge}), 0);  // call 3
  EXPECT_EQ(data(2, nullptr, 0), -2);
  EXPECT_EQ(sim_.CallData(3), RuleSetText({huge}));
  EXPECT_EQ(data(0, nullptr, 0), 0) << "no bytes, nothing let go";
  // Only the bytes are let go; the texts of all four calls are still there, and so the indexes do
  // not shift.
  EXPECT_THAT(sim_.Calls(),
              ElementsAre(::testing::StartsWith("init_defense_mod("),
                          "load_rule(4,1,614435)", "load_rule(4,0,614435)",
                          "load_rule(4,1,3145763)"));
  // Clearing the log starts the budget afresh, and so does a reset.
  sim_.ClearCalls();
  ASSERT_EQ(Load(1, {rule}), 0);  // call 0
  ASSERT_EQ(Load(0, {rule}), 0);  // call 1
  EXPECT_EQ(data(0, nullptr, 0), -2);
  EXPECT_EQ(data(1, nullptr, 0), size);
  sim_.Reset();
  // After the reset the module is installed anew, which is call 0 again and makes the load call 1.
  Install(4);
  ASSERT_EQ(Load(1, {rule}), 0);
  EXPECT_EQ(data(1, nullptr, 0), size);
}

}  // namespace
}  // namespace kqtest
