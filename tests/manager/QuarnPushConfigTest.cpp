// Pushed configuration documents and the settings they leave.
#include <gtest/gtest.h>

#include <string>

#include "rapidjson/document.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

// One snapshot of the five settings, so that a single == also proves that the settings a document
// does not name kept their values. The rows of the table fill it by position, {quarn, waf_switch,
// rp_waf, packet_count, diagnostic}: a field put in between would shift the values of the rows.
struct Settings {
  bool quarn;
  bool waf_switch;  // the stored WAF switch, seen with the engine switch on
  bool rp_waf;
  int packet_count;
  int diagnostic;
};

Settings Read(CQuarnConfig* config) {
  Settings s;
  // Saved before anything is written, because the engine switch is overwritten further down and
  // has to be put back from here.
  s.quarn = config->IsEnableQuarn();
  s.rp_waf = config->IsRpWaf();
  s.packet_count = config->GetWafPacketCount();
  s.diagnostic = config->GetDiagnostic();
  // IsWafEnabled answers false while the engine switch is off, whatever is stored. Turning that
  // switch on for the moment makes {false, true, ...} and {false, false, ...} tell apart; the
  // restore afterwards keeps the read free of side effects on the next comparison.
  config->SetEnableQuarn(true);
  s.waf_switch = config->IsWafEnabled();
  config->SetEnableQuarn(s.quarn);
  return s;
}

bool operator==(const Settings& a, const Settings& b) {
  return a.quarn == b.quarn && a.waf_switch == b.waf_switch &&
         a.rp_waf == b.rp_waf && a.packet_count == b.packet_count &&
         a.diagnostic == b.diagnostic;
}

// Used by googletest when a comparison fails and by PrintToString for the trace of a row.
// kDefaults prints as "quarn 1 waf 1 rp 1 count 4 diag 1440".
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "quarn " << s.quarn << " waf " << s.waf_switch << " rp "
             << s.rp_waf << " count " << s.packet_count << " diag "
             << s.diagnostic;
}

const Settings kDefaults = {true, true, true, 4, 1440};

// Sets the start of a row through the setters and not through a pushed document, so that it does
// not depend on the code under test.
void Write(CQuarnConfig* config, const Settings& s) {
  config->SetEnableQuarn(s.quarn);
  config->SetEnableWaf(s.waf_switch);
  config->SetRpWaf(s.rp_waf);
  config->SetWafPacketCount(s.packet_count);
  config->SetDiagnostic(s.diagnostic);
}

// Each row starts from settings other than the ones it expects wherever the
// document should change something, so that "stored" and "unchanged" differ.
const Settings kAllOff = {false, false, false, 7, 60};
// A batch size of 7 is in range and is not the 4 that out-of-range numbers store. So "25" shows as
// 7 becoming 4 and "0" as 7 staying 7; from kDefaults both would end at 4.
const Settings kSeven = {true, true, true, 7, 60};

// For the row that pushes 4294967303, which is 2^32 + 7. Starting from 9 keeps three outcomes
// apart: 9 is unchanged, 7 is the number cut to its low 32 bits, 4 is out of range. From kSeven
// the first two would look alike.
Settings WithCount(int packet_count) {
  return {true, true, true, packet_count, 1440};
}

TEST_F(ManagerTest, PushedDocuments) {
  struct Case {
    const char* json;
    Settings before;
    Settings after;
    int packet_count_before = 4;
  };
  // Some documents stand here twice, once from all on and once from all off: an empty text that
  // stored "off" would go unnoticed from kAllOff, and one that stored "on" from kDefaults.
  const Case cases[] = {
      // Switches: "0" off, any other text on, an empty text changes nothing.
      {R"({"quarn":{"enable_quarn":"0"}})",
       kDefaults,
       {false, true, true, 4, 1440}},
      {R"({"quarn":{"enable_quarn":"1"}})",
       kAllOff,
       {true, false, false, 7, 60}},
      {R"({"quarn":{"enable_quarn":"false"}})",
       kAllOff,
       {true, false, false, 7, 60}},
      {R"({"quarn":{"enable_quarn":"00"}})",
       kAllOff,
       {true, false, false, 7, 60}},
      {R"({"quarn":{"enable_quarn":0}})", kDefaults, kDefaults},
      {R"({"quarn":{"enable_quarn":""}})", kDefaults, kDefaults},
      {R"({"quarn":{"enable_quarn":""}})", kAllOff, kAllOff},
      {R"({"quarn":{"waf":{"enable_waf":"0","rp_waf":"0"}}})",
       kDefaults,
       {true, false, false, 4, 1440}},
      {R"({"quarn":{"waf":{"enable_waf":"x","rp_waf":"00"}}})",
       kAllOff,
       {false, true, true, 7, 60}},
      {R"({"quarn":{"waf":{"enable_waf":""}}})", kAllOff, kAllOff},
      {R"({"quarn":{"waf":{"enable_waf":""}}})", kDefaults, kDefaults},
      {R"({"quarn":{"waf":{"rp_waf":""}}})", kAllOff, kAllOff},
      {R"({"quarn":{"waf":{"rp_waf":""}}})", kDefaults, kDefaults},
      // The batch size: 1..20 kept, other numbers store 4, 0 or no number
      // changes nothing.
      {R"({"quarn":{"waf":{"waf_packet_count":"25"}}})",
       kSeven,
       {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"-2"}}})",
       kSeven,
       {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"20"}}})",
       kSeven,
       {true, true, true, 20, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"1"}}})",
       kSeven,
       {true, true, true, 1, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"7"}}})",
       kDefaults,
       {true, true, true, 7, 1440}},
      {R"({"quarn":{"waf":{"waf_packet_count":""}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"waf_packet_count":"0"}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"waf_packet_count":7}}})", kDefaults, kDefaults},
      // The diagnostic interval: above 0 kept, anything else changes nothing.
      {R"({"quarn":{"waf":{"diagnostic":"60"}}})",
       kDefaults,
       {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"diagnostic":"-5"}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":""}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":"x"}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":"0"}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":60}}})", kDefaults, kDefaults},
      // A bad member does not keep the others from applying.
      {R"({"quarn":{"waf":{"enable_waf":1,"rp_waf":"0","waf_packet_count":"x7","diagnostic":"9"}}})",
       kSeven,
       {true, true, false, 7, 9}},
      // Beyond the signed 32-bit range a number is out of range, whatever
      // its low 32 bits: the batch size goes to 4, the interval stays.
      {R"({"quarn":{"waf":{"waf_packet_count":"4294967303"}}})",
       WithCount(9),
       {true, true, true, 4, 1440}},
      {R"({"quarn":{"waf":{"waf_packet_count":"4294967298"}}})",
       kSeven,
       {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"4294967296"}}})",
       kSeven,
       {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"2147483648"}}})",
       kSeven,
       {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"-2147483649"}}})",
       kSeven,
       {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"waf_packet_count":"2147483647"}}})",
       kSeven,
       {true, true, true, 4, 60}},
      // Too long for the parser: no number at all.
      {R"({"quarn":{"waf":{"waf_packet_count":"99999999999999999999"}}})",
       kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":"4294967297"}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":"-4294967295"}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":"2147483648"}}})", kSeven, kSeven},
      {R"({"quarn":{"waf":{"diagnostic":"2147483647"}}})",
       kSeven,
       {true, true, true, 7, 2147483647}},
      // Places that are not read.
      {R"({"waf":{"enable_waf":"0"},"quarn":{}})", kDefaults, kDefaults},
      {R"({"quarn":"enable_quarn"})", kDefaults, kDefaults},
      {R"({"quarn":{"waf":"x","enable_quarn":"0"}})",
       kDefaults,
       {false, true, true, 4, 1440}},
      {R"(["quarn"])", kDefaults, kDefaults},
      {R"(null)", kDefaults, kDefaults},
  };
  // The rows share one configuration object. Each row writes all five settings first, so rows can
  // be added or moved without affecting others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    SCOPED_TRACE(::testing::PrintToString(c.before));
    CQuarnConfig* config = Config();
    Write(config, c.before);
    // Checks the start itself: a setter that did not take the value would otherwise look like an
    // effect of the document. A failure here ends the whole test, while a wrong result below lets
    // the later rows run.
    ASSERT_EQ(Read(config), c.before);
    rapidjson::Document doc;
    // A typing error in a row would leave the document null, and a row that expects no change
    // would then pass without testing its text.
    ASSERT_FALSE(doc.Parse(c.json).HasParseError());
    Mgr()->OnPushConfig(doc, doc);
    EXPECT_EQ(Read(config), c.after);
  }
  EXPECT_TRUE(log_.Records().empty()) << "pushed configuration logs nothing";
  EXPECT_TRUE(sim_.Calls().empty()) << "and touches no engine";
}

// Reads the plain getter and not Read(), which turns the engine switch on while it looks and would
// hide the effect tested here.
TEST_F(ManagerTest, PushedWafSwitchOnStaysOffWithTheEngineSwitchOff) {
  rapidjson::Document doc;
  doc.Parse(R"({"quarn":{"enable_quarn":"0","waf":{"enable_waf":"1"}}})");
  Mgr()->OnPushConfig(doc, doc);
  EXPECT_FALSE(Config()->IsWafEnabled());
}

TEST_F(ManagerTest, SettingTextEndsAtANul) {
  rapidjson::Document doc;
  // The raw string hands the escape to the parser, which makes it a NUL byte: the value is five
  // bytes long, "12", the NUL and "99", and only the part before the NUL counts.
  doc.Parse(R"({"quarn":{"waf":{"diagnostic":"12\u000099"}}})");
  Mgr()->OnPushConfig(doc, doc);
  EXPECT_EQ(Config()->GetDiagnostic(), 12);
}

TEST_F(ManagerTest, PushedConfigIsIgnoredOnAnUnsupportedPlatform) {
  FakeOsVersion::Set(NtVersion(5, 1));
  rapidjson::Document doc;
  // The table shows this document turning the switch off on a supported platform, so a switch that
  // is still on means the push was not applied.
  doc.Parse(R"({"quarn":{"enable_quarn":"0"}})");
  Mgr()->OnPushConfig(doc, doc);
  EXPECT_TRUE(Config()->IsEnableQuarn());
}

}  // namespace
}  // namespace kqtest
