// What the WAF rule handler's tests share: a way to its private operations,
// a recorder of error-code reports, and a fixture that runs the real
// manager over the simulated engine and reads back what reached the engine
// and the server after a chosen point.
#ifndef KIVORQUARN_TESTS_WAF_WAFRULETESTUTIL_H_
#define KIVORQUARN_TESTS_WAF_WAFRULETESTUTIL_H_

#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "rapidjson/document.h"
#include "settings/FakeOsVersion.h"
#include "settings/QuarnConfig.h"
#include "support/SimEngine.h"
#include "support/TestSupport.h"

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

// One error-code report, with the number of messages the server had been
// sent when it arrived.
struct ErrorReport {
  std::string text;
  size_t messages_before;
};

// Registers itself as the host's error-code function, through the manager
// as a host would, for its lifetime. Reports may arrive on several threads
// at once (concurrent pushes); the list is guarded.
class ErrorReports {
 public:
  explicit ErrorReports(const NetCapture* net) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      net_ = net;
      seen_.clear();
    }
    CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(&Record);
  }
  ~ErrorReports() {
    CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(nullptr);
    std::lock_guard<std::mutex> guard(mutex_);
    net_ = nullptr;
  }
  ErrorReports(const ErrorReports&) = delete;
  ErrorReports& operator=(const ErrorReports&) = delete;

  static std::vector<ErrorReport> reports() {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    seen_.clear();
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const ErrorReport& r : reports()) texts.push_back(r.text);
    return texts;
  }

 private:
  static bool Record(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    seen_.push_back({text, net_ ? net_->Messages().size() : 0});
    return true;
  }
  static inline std::mutex mutex_;
  static inline std::vector<ErrorReport> seen_;    // guarded by mutex_
  static inline const NetCapture* net_ = nullptr;  // guarded by mutex_
};

// The manager over the simulated engine on a supported Windows release.
// Calls(), Changes(), Messages(), Reports() and the log count from the last
// Mark() on, so what the engine start did stays out of the way.
class WafFixture : public ::testing::Test {
 protected:
  WafFixture() : version_(NtVersion(6, 1)), errors_(&net_) {}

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
    ErrorReports::Clear();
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
    std::vector<ErrorReport> seen = ErrorReports::reports();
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
  ErrorReports errors_;
  SimEngine sim_;
  rapidjson::Document doc_;

 private:
  size_t calls_mark_ = 0;
  size_t messages_mark_ = 0;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_WAF_WAFRULETESTUTIL_H_
