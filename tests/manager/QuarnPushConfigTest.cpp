// Pushed configuration documents and the settings they leave.
#include <gtest/gtest.h>

#include <string>

#include "manager/ManagerTestUtil.h"
#include "rapidjson/document.h"

namespace kqtest {
namespace {

struct Settings {
  bool quarn;
  bool waf_switch;  // the stored WAF switch, seen with the engine switch on
  bool rp_waf;
  int packet_count;
  int diagnostic;
};

Settings Read(CQuarnConfig* config) {
  Settings s;
  s.quarn = config->IsEnableQuarn();
  s.rp_waf = config->IsRpWaf();
  s.packet_count = config->GetWafPacketCount();
  s.diagnostic = config->GetDiagnostic();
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

std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "quarn " << s.quarn << " waf " << s.waf_switch << " rp "
             << s.rp_waf << " count " << s.packet_count << " diag "
             << s.diagnostic;
}

const Settings kDefaults = {true, true, true, 4, 1440};

TEST_F(ManagerTest, PushedDocuments) {
  struct Case {
    const char* json;
    Settings after;
    int packet_count_before = 4;
  };
  const Case cases[] = {
      {R"({"quarn":{"enable_quarn":"0"}})", {false, true, true, 4, 1440}},
      {R"({"quarn":{"enable_quarn":0}})", kDefaults},
      {R"({"quarn":{"enable_quarn":""}})", kDefaults},
      {R"({"quarn":{"enable_quarn":"false"}})", kDefaults},  // not "0": on
      {R"({"quarn":{"enable_quarn":"00"}})", kDefaults},
      {R"({"quarn":{"waf":{"enable_waf":"0","rp_waf":"0"}}})",
       {true, false, false, 4, 1440}},
      {R"({"quarn":{"waf":{"waf_packet_count":"25"}}})",
       {true, true, true, 4, 1440}},
      {R"({"quarn":{"waf":{"waf_packet_count":"7"}}})",
       {true, true, true, 7, 1440}},
      {R"({"quarn":{"waf":{"waf_packet_count":"-2"}}})",
       {true, true, true, 4, 1440}},
      {R"({"quarn":{"waf":{"diagnostic":"60"}}})", {true, true, true, 4, 60}},
      {R"({"quarn":{"waf":{"diagnostic":"-5"}}})", kDefaults},
      {R"({"quarn":{"waf":{"diagnostic":""}}})", kDefaults},
      {R"({"quarn":{"waf":{"diagnostic":60}}})", kDefaults},
      // A bad member does not keep the others from applying.
      {R"({"quarn":{"waf":{"enable_waf":1,"rp_waf":"0","waf_packet_count":"x7","diagnostic":"9"}}})",
       {true, true, false, 4, 9}},
      // Beyond the signed 32-bit range a number is out of range, whatever
      // its low 32 bits: the batch size goes to 4, the interval stays.
      {R"({"quarn":{"waf":{"waf_packet_count":"4294967303"}}})",
       {true, true, true, 4, 1440},
       9},
      {R"({"quarn":{"waf":{"waf_packet_count":"4294967298"}}})",
       {true, true, true, 4, 1440},
       7},
      {R"({"quarn":{"waf":{"waf_packet_count":"4294967296"}}})",
       {true, true, true, 4, 1440},
       7},
      {R"({"quarn":{"waf":{"waf_packet_count":"2147483648"}}})",
       {true, true, true, 4, 1440},
       7},
      {R"({"quarn":{"waf":{"waf_packet_count":"-2147483649"}}})",
       {true, true, true, 4, 1440},
       7},
      {R"({"quarn":{"waf":{"waf_packet_count":"2147483647"}}})",
       {true, true, true, 4, 1440},
       7},
      // Too long for the parser: no number at all.
      {R"({"quarn":{"waf":{"waf_packet_count":"99999999999999999999"}}})",
       {true, true, true, 7, 1440},
       7},
      {R"({"quarn":{"waf":{"diagnostic":"4294967297"}}})", kDefaults},
      {R"({"quarn":{"waf":{"diagnostic":"-4294967295"}}})", kDefaults},
      {R"({"quarn":{"waf":{"diagnostic":"2147483648"}}})", kDefaults},
      {R"({"quarn":{"waf":{"diagnostic":"2147483647"}}})",
       {true, true, true, 4, 2147483647}},
      // Places that are not read.
      {R"({"waf":{"enable_waf":"0"},"quarn":{}})", kDefaults},
      {R"({"quarn":"enable_quarn"})", kDefaults},
      {R"({"quarn":{"waf":"x","enable_quarn":"0"}})",
       {false, true, true, 4, 1440}},
      {R"(["quarn"])", kDefaults},
      {R"(null)", kDefaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CSingleton<CQuarnConfig>::RemoveInstance();
    CQuarnConfig* config = CSingleton<CQuarnConfig>::NewInstance();
    config->SetWafPacketCount(c.packet_count_before);
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(c.json).HasParseError());
    Mgr()->OnPushConfig(doc, doc);
    EXPECT_EQ(Read(config), c.after);
  }
  EXPECT_TRUE(log_.Records().empty()) << "pushed configuration logs nothing";
  EXPECT_TRUE(sim_.Calls().empty()) << "and touches no engine";
}

TEST_F(ManagerTest, PushedWafSwitchOnStaysOffWithTheEngineSwitchOff) {
  rapidjson::Document doc;
  doc.Parse(R"({"quarn":{"enable_quarn":"0","waf":{"enable_waf":"1"}}})");
  Mgr()->OnPushConfig(doc, doc);
  EXPECT_FALSE(Config()->IsWafEnabled());
}

TEST_F(ManagerTest, SettingTextEndsAtANul) {
  rapidjson::Document doc;
  doc.Parse(R"({"quarn":{"waf":{"diagnostic":"12\u000099"}}})");
  Mgr()->OnPushConfig(doc, doc);
  EXPECT_EQ(Config()->GetDiagnostic(), 12);
}

TEST_F(ManagerTest, PushedConfigIsIgnoredOnAnUnsupportedPlatform) {
  FakeOsVersion::Set(NtVersion(5, 1));
  rapidjson::Document doc;
  doc.Parse(R"({"quarn":{"enable_quarn":"0"}})");
  Mgr()->OnPushConfig(doc, doc);
  EXPECT_TRUE(Config()->IsEnableQuarn());
}

}  // namespace
}  // namespace kqtest
