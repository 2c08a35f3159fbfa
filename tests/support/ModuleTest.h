// The one fixture of the tests that run the real module over the simulated
// engine: the manager on a supported Windows release, a status clock the
// test sets, and what reached the log, the server, the host's error-code
// function and the engine, read back from the last Mark() on. Each test
// case runs in a process of its own, so the manager and its singletons are
// fresh for each.
#ifndef KIVORQUARN_TESTS_SUPPORT_MODULETEST_H_
#define KIVORQUARN_TESTS_SUPPORT_MODULETEST_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "kivorQuarn/QuarnMgr.h"
#include "manager/StatusClock.h"
#include "rapidjson/document.h"
#include "settings/QuarnConfig.h"
#include "tests/settings/FakeOsVersion.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

namespace kqtest {

// A clock the test sets.
class TestClock {
 public:
  TestClock() { SetStatusClockForTesting(&Now); }
  ~TestClock() { SetStatusClockForTesting(nullptr); }
  static void Set(int64_t seconds) { now_ = seconds; }
  static void Advance(int64_t seconds) { now_ += seconds; }

 private:
  static int64_t Now() { return now_; }
  static inline std::atomic<int64_t> now_{1500000000};
};

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : version_(NtVersion(6, 1)) {}
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    sim_.Reset();
    Mark();
  }

  // The fixture makes no manager: a test may make singletons first.
  CQuarnMgr* Mgr() { return CQuarnMgr::GetInstance(); }
  CQuarnConfig* Config() {
    Mgr();  // the manager makes the settings
    return CSingleton<CQuarnConfig>::GetInstance();
  }

  // Starts the engine (modules 2 and 4 installed) and marks: what the start
  // did is left out of what follows.
  void Started() {
    ASSERT_EQ(Mgr()->StartQuarn(), 1);
    ASSERT_TRUE(sim_.IsInstalled(2));
    ASSERT_TRUE(sim_.IsInstalled(4));
    // The engine's own log lines of the start arrive on its event thread;
    // they are in the log before the mark, not after it.
    sim_.Drain();
    Mark();
  }

  // From here on Calls(), Changes(), the log, the messages and the error
  // codes show only what comes next.
  void Mark() {
    mark_ = sim_.Calls().size();
    log_.Clear();
    RemoveFile(net_.path());
    ErrorCodes::Clear();
  }

  // The engine calls since the mark.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls = sim_.Calls();
    return std::vector<std::string>(calls.begin() + static_cast<long>(mark_),
                                    calls.end());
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
    for (size_t i = mark_; i < all.size(); ++i) {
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

  std::vector<NetMessage> Messages() const { return net_.Messages(); }
  std::vector<std::string> Types() const {
    std::vector<std::string> types;
    for (const NetMessage& m : net_.Messages()) types.push_back(m.type);
    return types;
  }
  std::vector<ErrorReport> Reports() const { return ErrorCodes::Reports(); }

  // The log without the engine's own lines, which its event thread writes
  // whenever it gets to them.
  std::vector<LogRecord> ModuleRecords() const {
    std::vector<LogRecord> records;
    for (const LogRecord& r : log_.Records()) {
      if (r.text.rfind("[Quarn]", 0) != 0) records.push_back(r);
    }
    return records;
  }

  // Parses into the fixture's document; the test fails on bad JSON.
  const rapidjson::Document& Parse(const std::string& json) {
    doc_.Parse(json.data(), json.size());
    EXPECT_FALSE(doc_.HasParseError()) << json;
    return doc_;
  }

  FakeOsVersion version_;
  TestClock clock_;
  LogCapture log_;
  NetCapture net_;
  ErrorCodes errors_{&SetErrorCodeCallback, &net_};
  SimEngine sim_;
  rapidjson::Document doc_;
  size_t mark_ = 0;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SUPPORT_MODULETEST_H_
