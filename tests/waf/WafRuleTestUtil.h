// What the WAF rule handler's tests share: a way to its private operations,
// and a fixture that runs the real manager over the simulated engine and
// reads back what reached the engine and the server after a chosen point.
#ifndef KIVORQUARN_TESTS_WAF_WAFRULETESTUTIL_H_
#define KIVORQUARN_TESTS_WAF_WAFRULETESTUTIL_H_

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "rapidjson/document.h"
#include "settings/QuarnConfig.h"
#include "tests/settings/FakeOsVersion.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

// Reaches the handler's private operations (a friend of the class).
class CWafRuleTestPeer {
 public:
  static CWafRule* Rule() { return CSingleton<CWafRule>::NewInstance(); }

  static bool HandleWafRuleUpdate(const rapidjson::Value& root,
                                  const std::string& key, int type,
                                  std::string& err) {
    return Rule()->HandleWafRuleUpdate(root, key, type, err);
  }
  static bool NotifyRuleUpdate(std::list<std::string>& rules, int type,
                               std::string& err) {
    return Rule()->NotifyRuleUpdate(rules, type, err);
  }
  static bool ClearRule(int type, std::string& err) {
    return Rule()->ClearRule(type, err);
  }
  static bool HandleWafPortUpdate(const rapidjson::Value& root,
                                  std::string& err) {
    return Rule()->HandleWafPortUpdate(root, err);
  }
  static std::list<unsigned> SplitPortConf(const std::string& text) {
    std::list<unsigned> ports;
    Rule()->SplitPortConf(text, ports);
    return ports;
  }
};

namespace kqtest {

// The host's way to its error-code function.
inline void InstallThroughManager(ErrorCodes::Function fn) {
  CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(fn);
}

// The manager over the simulated engine on a supported Windows release.
// Calls(), Changes(), Messages(), Reports() and the log count from the last
// Mark() on, so what the engine start did stays out of the way.
class WafFixture : public ::testing::Test {
 protected:
  WafFixture()
      : version_(NtVersion(6, 1)), errors_(&InstallThroughManager, &net_) {}

  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    sim_.Reset();
    Mark();
  }

  // Installs modules 2 and 4 and starts the engine through the manager.
  void StartEngine() {
    ASSERT_EQ(CQuarnMgr::GetInstance()->StartQuarn(), 1);
    ASSERT_TRUE(sim_.IsInstalled(2));
    ASSERT_TRUE(sim_.IsInstalled(4));
    // The engine's own log lines of the start arrive on its event thread;
    // they are in the log before the mark, not after it.
    sim_.Drain();
    // What is tested here is the text the module hands over, not whether
    // the simulated engine can read it as its rules: it takes every text.
    sim_.Force("load_rule", 0);
    Mark();
  }

  void Mark() {
    calls_mark_ = sim_.Calls().size();
    messages_mark_ = net_.Messages().size();
    log_.Clear();
    ErrorCodes::Clear();
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> all = sim_.Calls();
    return std::vector<std::string>(all.begin() + calls_mark_, all.end());
  }
  // The calls since the mark that change the engine's rules or ports, with
  // the bytes each handed over; what the manager asks besides is left out.
  struct EngineCall {
    std::string text;
    std::string data;
  };
  std::vector<EngineCall> Changes() const {
    std::vector<EngineCall> changes;
    const std::vector<std::string> all = sim_.Calls();
    for (size_t i = calls_mark_; i < all.size(); ++i) {
      if (all[i].rfind("load_rule(", 0) == 0 ||
          all[i].rfind("free_rule(", 0) == 0 ||
          all[i].rfind("protect_ports(", 0) == 0) {
        changes.push_back({all[i], sim_.CallData(static_cast<int>(i))});
      }
    }
    return changes;
  }
  std::vector<std::string> ChangeTexts() const {
    std::vector<std::string> texts;
    for (const EngineCall& c : Changes()) texts.push_back(c.text);
    return texts;
  }
  std::vector<NetMessage> Messages() const {
    std::vector<NetMessage> all = net_.Messages();
    return std::vector<NetMessage>(all.begin() + messages_mark_, all.end());
  }
  std::vector<ErrorReport> Reports() const {
    std::vector<ErrorReport> seen = ErrorCodes::Reports();
    for (ErrorReport& r : seen) r.messages_before -= messages_mark_;
    return seen;
  }

  // Parses into the fixture's document; the test fails on bad JSON.
  const rapidjson::Document& Parse(const std::string& json) {
    doc_.Parse(json.data(), json.size());
    EXPECT_FALSE(doc_.HasParseError()) << json;
    return doc_;
  }

  static CQuarnConfig* Settings() {
    return CSingleton<CQuarnConfig>::NewInstance();
  }

  FakeOsVersion version_;
  LogCapture log_;
  NetCapture net_;
  ErrorCodes errors_;
  SimEngine sim_;
  rapidjson::Document doc_;

 private:
  size_t calls_mark_ = 0;
  size_t messages_mark_ = 0;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_WAF_WAFRULETESTUTIL_H_
