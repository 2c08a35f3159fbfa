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
#include "tests/support/ModuleTest.h"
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

// The module fixture; the rule texts handed over are what is tested, not
// whether the simulated engine can read them as its rules.
class WafFixture : public ModuleTest {
 protected:
  void StartEngine() {
    Started();
    if (HasFatalFailure()) return;
    sim_.Force("load_rule", 0);  // it takes every text
  }
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_WAF_WAFRULETESTUTIL_H_
