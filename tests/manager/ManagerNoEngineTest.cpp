// The manager in an application directory without the engine library,
// named through KVR_APP_DIR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

std::string NoEngineDir() { return AppDir() + "/nolib"; }

class ManagerNoEngineTest : public ::testing::Test {
 protected:
  ManagerNoEngineTest()
      : app_dir_("KVR_APP_DIR", NoEngineDir().c_str()),
        version_(NtVersion(6, 1)) {}
  ScopedEnv app_dir_;
  FakeOsVersion version_;
  LogCapture log_;
  ErrorCodes errors_{&SetErrorCodeCallback};
};

TEST_F(ManagerNoEngineTest, EveryEngineCheckReportsTheLoadFailure) {
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_FALSE(CQuarnMgrTestPeer::IsEngineRunning());
    EXPECT_EQ(static_cast<int>(ErrorCodes::Texts().size()), attempt);
  }
  EXPECT_EQ(mgr->StartQuarn(), 0);
  EXPECT_EQ(log_.Count("start quarn fail, load module error"), 1);
  EXPECT_EQ(ErrorCodes::Texts().back(), "load quarn error");
  EXPECT_FALSE(mgr->StopQuarn());
}

// A stop that cannot load the engine library answers false there and goes
// no further: no engine stop and no line of one, no module removal, no
// status message.
TEST_F(ManagerNoEngineTest, StopEndsAtTheFailedLoad) {
  NetCapture net;
  EXPECT_FALSE(CQuarnMgr::GetInstance()->StopQuarn());
  EXPECT_EQ(ErrorCodes::Texts(), std::vector<std::string>{"load quarn error"});
  EXPECT_THAT(
      log_.Records(),
      ::testing::ElementsAre(
          ::testing::Field(
              &LogRecord::text,
              ::testing::StartsWith("init quarn error, can not find module: ")),
          Line(4, Where::kReady, "load quarn error")));
  EXPECT_THAT(net.Messages(), ::testing::IsEmpty());
}

// The rule operations load the engine library on demand too: each failed
// load is reported, and the caller learns that the engine is not started.
TEST_F(ManagerNoEngineTest, RuleOperationsReportTheLoadFailure) {
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  std::string result;
  EXPECT_FALSE(mgr->OnUpdateRule(4, 1, "totcnt=0\n\n", 10, result));
  EXPECT_EQ(result, "quarn not started, update rule fail.");
  EXPECT_FALSE(mgr->OnClearRule(4, 0, result));
  EXPECT_EQ(result, "quarn not started, clear rule fail.");
  EXPECT_EQ(ErrorCodes::Texts(),
            (std::vector<std::string>{"load quarn error", "load quarn error"}));
  EXPECT_THAT(
      log_.Records(),
      ::testing::IsSupersetOf(
          {Line(2, Where::kSource, "quarn not started, update rule fail."),
           Line(2, Where::kSource, "quarn not started, clear rule fail.")}));
}

// A rule tick without an engine library reports the failed load through the
// host's error-code function, on the timer thread. When the process ends
// while that tick runs, the manager's end first waits for the tick: until
// the tick returns, nothing is shut (the engine's events stay open).
std::atomic<bool> g_inTick{false};

bool ErrorCodeInsideTheTick(const std::string&) {
  if (g_inTick.exchange(true)) return true;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    if (OnEngineEvent(nullptr) == 0) std::_Exit(8);  // shut while the tick ran
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void EndDuringARuleTick() {
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  mgr->SetErrorCodeReportFunction(&ErrorCodeInsideTheTick);
  mgr->StartTimers();
  const int rule = CQuarnMgrTestPeer::RuleTimer();
  std::thread([rule] { kvr::testing::FireTimer(rule); }).detach();
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_inTick) {
    if (std::chrono::steady_clock::now() > limit) std::_Exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::exit(0);  // NOLINT(concurrency-mt-unsafe): exit while a tick runs
}

TEST(ManagerEndNoEngineTest, WaitsForARunningTickBeforeItShutsAnything) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnv app_dir("KVR_APP_DIR", NoEngineDir().c_str());
  FakeOsVersion version(NtVersion(6, 1));
  EXPECT_EXIT(EndDuringARuleTick(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kqtest
