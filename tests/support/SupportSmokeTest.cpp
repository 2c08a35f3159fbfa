// The test support's own checks: what the other tests take on trust.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::Not;

// Read through the C runtime, not through the support's own reader, on the
// test's only thread.
const char* Env(const char* name) {
  return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
}

TEST(TestSupportTest, ScopedEnvRestoresTheOldValueOrItsAbsence) {
  // The outer value is set directly, since ScopedEnv is the thing under test; it is the value that
  // must be back after the block.
  SetEnv("KQTEST_PROBE", "outer");
  SetEnv("KQTEST_ABSENT", nullptr);
  {
    ScopedEnv set("KQTEST_PROBE", "inner");
    ScopedEnv added("KQTEST_ABSENT", "here");
    // A second guard on the same variable saves "inner", not "outer". Guards end in reverse order,
    // so this one puts "inner" back first and `set` then restores "outer".
    ScopedEnv removed("KQTEST_PROBE", nullptr);
    EXPECT_EQ(Env("KQTEST_PROBE"), nullptr);
    ASSERT_NE(Env("KQTEST_ABSENT"), nullptr);
    EXPECT_STREQ(Env("KQTEST_ABSENT"), "here");
  }
  ASSERT_NE(Env("KQTEST_PROBE"), nullptr);
  EXPECT_STREQ(Env("KQTEST_PROBE"), "outer");
  EXPECT_EQ(Env("KQTEST_ABSENT"), nullptr);
}

TEST(TestSupportTest, FilesAreWrittenReadAndRemoved) {
  const std::string path = TempPath("probe");
  // The explicit length of 4 carries the NUL into the string; built from the bare literal it would
  // end after "a".
  WriteFile(path, std::string("a\0b\n", 4));
  EXPECT_EQ(ReadFile(path), std::string("a\0b\n", 4));
  RemoveFile(path);
  EXPECT_EQ(ReadFile(path), "");
}

TEST(TestSupportTest, AppDirHoldsTheExecutable) {
#if defined(_WIN32)
  const char kName[] = "/support_test.exe";
#else
  const char kName[] = "/support_test";
#endif
  EXPECT_EQ(AppDir().find('\\'), std::string::npos);
  // ReadFile gives "" for a missing file, so non-empty content shows that the directory is right.
  // The test binary must keep the name in kName for this.
  EXPECT_FALSE(ReadFile(AppDir() + kName).empty()) << AppDir();
}

TEST(TestSupportTest, LineMatchesLevelKindAndText) {
  const LogRecord sourced{"2026-01-01 00:00:00.000", 4, "QuarnMgr.cpp:12",
                          "text"};
  const LogRecord ready{"2026-01-01 00:00:00.000", 3, "-", "text"};
  EXPECT_THAT(sourced, Line(4, Where::kSource, "text"));
  EXPECT_THAT(sourced, Not(Line(3, Where::kSource, "text")));
  EXPECT_THAT(sourced, Not(Line(4, Where::kReady, "text")));
  EXPECT_THAT(sourced, Not(Line(4, Where::kSource, "text ")));
  EXPECT_THAT(ready, Line(3, Where::kReady, "text"));
  EXPECT_THAT(ready, Not(Line(3, Where::kSource, "text")));
  // Each tag breaks one part of "file:line": no colon, no name, no digits, a letter after the
  // digits, a blank in the name.
  for (const char* where :
       {"", ":12", "QuarnMgr.cpp:", "QuarnMgr.cpp:1x", "a b.cpp:1"}) {
    LogRecord r = sourced;
    r.where = where;
    EXPECT_THAT(r, Not(Line(4, Where::kSource, "text"))) << where;
  }
}

TEST(TestSupportTest, LogCaptureReadsRecordsBack) {
  LogCapture log;
  // The second record's text spans two lines; the last line feed ends the file's line and is not
  // part of the text.
  WriteFile(log.path(),
            "2026-01-01 00:00:00.000 [2] a.cpp:7 one two\n"
            "2026-01-01 00:00:00.001 [4] - multi\nline\n");
  EXPECT_THAT(log.Records(),
              ::testing::ElementsAre(Line(2, Where::kSource, "one two"),
                                     Line(4, Where::kReady, "multi\nline")));
  log.Clear();
  EXPECT_THAT(log.Records(), ::testing::IsEmpty());
}

bool (*g_installed)(const std::string&) = nullptr;
void Install(ErrorCodes::Function fn) { g_installed = fn; }

TEST(TestSupportTest, ErrorCodesRecordsWhileInstalled) {
  {
    NetCapture net;
    // Declared after `net`, so it is destroyed first and lets go of its pointer while the capture
    // still exists.
    ErrorCodes errors(&Install, &net);
    ASSERT_NE(g_installed, nullptr);
    WriteFile(net.path(), "{\"type\":\"T\",\"body\":{}}\n");
    EXPECT_TRUE(g_installed("first"));
    EXPECT_EQ(ErrorCodes::Texts(), std::vector<std::string>{"first"});
    EXPECT_EQ(ErrorCodes::Reports()[0].messages_before, 1u);
    ErrorCodes::Clear();
    EXPECT_TRUE(ErrorCodes::Texts().empty());
  }
  EXPECT_EQ(g_installed, nullptr);
}

}  // namespace
}  // namespace kqtest
