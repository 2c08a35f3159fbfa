/*
 * Tests the slot that holds the host's error function: ReportErrorCode logs the text, then passes
 * it to the registered function and returns its result, or false when none is set. The fake hosts
 * are free functions, so they record into variables at namespace scope. The fixture clears what
 * the first two record and publishes its log capture through g_log before each test, then empties
 * the slot so that no test inherits a function.
 */
#include "common/ErrorCode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kivorQuarn/QuarnMgr.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

// What the host functions saw, and whether the log line was there already.
std::vector<std::string> g_firstSeen;
std::vector<std::string> g_secondSeen;
LogCapture* g_log = nullptr;
bool g_loggedBeforeCall = false;

bool FirstHost(const std::string& text) {
  g_firstSeen.push_back(text);
  // Equal sizes mean this call's line is already in the log: 1 and 1 on the first report, where
  // logging after the call would give 0 and 1. This holds only while every report since the
  // fixture's construction came here.
  g_loggedBeforeCall =
      g_log != nullptr && g_log->Records().size() == g_firstSeen.size();
  return true;
}

bool SecondHost(const std::string& text) {
  g_secondSeen.push_back(text);
  return false;
}

class ErrorCodeTest : public ::testing::Test {
 protected:
  ErrorCodeTest() {
    g_firstSeen.clear();
    g_secondSeen.clear();
    g_log = &log_;
    g_loggedBeforeCall = false;
  }
  ~ErrorCodeTest() override {
    // The body runs before log_ is destroyed, so g_log never points at a dead capture.
    SetErrorCodeCallback(nullptr);
    g_log = nullptr;
  }
  LogCapture log_;
};

TEST_F(ErrorCodeTest, WithoutAFunctionTheTextIsOnlyLogged) {
  EXPECT_FALSE(ReportErrorCode("load quarn error"));
  EXPECT_THAT(log_.Records(), ::testing::ElementsAre(
                                  Line(4, Where::kReady, "load quarn error")));
}

TEST_F(ErrorCodeTest, TheFunctionGetsTheTextAfterTheLogLine) {
  SetErrorCodeCallback(&FirstHost);
  EXPECT_TRUE(ReportErrorCode("install quarn error: -7"));
  ASSERT_EQ(g_firstSeen.size(), 1u);
  EXPECT_EQ(g_firstSeen[0], "install quarn error: -7");
  EXPECT_TRUE(g_loggedBeforeCall);
}

TEST_F(ErrorCodeTest, ResultOfTheFunctionIsPassedBack) {
  SetErrorCodeCallback(&SecondHost);
  EXPECT_FALSE(ReportErrorCode("x"));
  SetErrorCodeCallback(&FirstHost);
  EXPECT_TRUE(ReportErrorCode("x"));
}

TEST_F(ErrorCodeTest, LogLineEndsAtANulTheFunctionGetsEverything) {
  SetErrorCodeCallback(&FirstHost);
  // The explicit length, 4 + 1 + 4 bytes, keeps the NUL and the tail.
  const std::string text("head\0tail", 9);
  EXPECT_TRUE(ReportErrorCode(text));
  ASSERT_EQ(g_firstSeen.size(), 1u);
  EXPECT_EQ(g_firstSeen[0], text);
  EXPECT_EQ(g_firstSeen[0].size(), 9u);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"head"});
}

TEST_F(ErrorCodeTest, ReplacingAndClearingTheFunction) {
  SetErrorCodeCallback(&FirstHost);
  ReportErrorCode("one");
  SetErrorCodeCallback(&SecondHost);
  ReportErrorCode("two");
  SetErrorCodeCallback(nullptr);
  EXPECT_FALSE(ReportErrorCode("three"));

  EXPECT_EQ(g_firstSeen, std::vector<std::string>{"one"});
  EXPECT_EQ(g_secondSeen, std::vector<std::string>{"two"});
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(ErrorCodeTest, TheManagerRegistersInTheSameSlot) {
  CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(&FirstHost);
  EXPECT_TRUE(ReportErrorCode("via manager"));
  EXPECT_EQ(g_firstSeen, std::vector<std::string>{"via manager"});
  CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(nullptr);
  EXPECT_FALSE(ReportErrorCode("cleared"));
}

std::atomic<int> g_counted{0};
bool CountingHost(const std::string&) {
  ++g_counted;
  return true;
}

// A host registering while another thread reports.
TEST_F(ErrorCodeTest, RegisteringWhileReportingIsSafe) {
  ScopedEnv quiet("KVR_LOG_LEVEL", "1");
  std::thread reporter([] {
    for (int i = 0; i < 2000; ++i) ReportErrorCode("x");
  });
  for (int i = 0; i < 2000; ++i) {
    // Even rounds register and odd ones clear, so the last, 1999, leaves the slot empty.
    SetErrorCodeCallback(i % 2 == 0 ? &CountingHost : nullptr);
  }
  reporter.join();
  SetErrorCodeCallback(&CountingHost);
  // How many of the 2000 reports met a function depends on timing, so only the increase from one
  // more call is checked.
  const int before = g_counted;
  EXPECT_TRUE(ReportErrorCode("x"));
  EXPECT_EQ(g_counted, before + 1);
}

}  // namespace
}  // namespace kqtest
