// The platform check and the release folder, row by row of the version
// table, with the version played by a test source in both builds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/QuarnInstaller.h"
#include "settings/QuarnConfig.h"
#include "tests/settings/FakeOsVersion.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

// One played version with the answers of two separate calls: supported is for IsPlatformSupported,
// the other two for GetOsVersion. They can differ: 5.1 is read successfully yet unsupported, and
// 6.3 is supported with an empty release. The fixture plays the version through FakeOsVersion, and
// each test starts from a fresh config because an answer, once reached, is kept.
struct VersionRow {
  FakeVersion version;
  bool supported;
  bool os_version_ok;
  const char* release;
};

const VersionRow kVersionTable[] = {
    {NtVersion(3, 51), false, false, ""},
    {NtVersion(4, 0), false, false, ""},
    {NtVersion(5, 0), false, true, ""},
    {NtVersion(5, 1), false, true, ""},
    {NtVersion(5, 2), false, true, ""},
    {NtVersion(6, 0), true, true, "2008"},
    {NtVersion(6, 1), true, true, "2012"},
    {NtVersion(6, 2), true, true, "2012"},
    {NtVersion(6, 3), true, true, ""},  // supported, yet no driver build
    {NtVersion(6, 4), true, true, ""},
    {NtVersion(7, 0), false, true, ""},
    {NtVersion(10, 0), false, true, ""},
    {FakeVersion{false, 1, 6, 1}, false, false, ""},  // not NT
    {FakeVersion{false, 0, 6, 1}, false, false, ""},
    {FakeVersion{false, 3, 6, 1}, false, false, ""},
    {FakeVersion{true, 2, 6, 1}, false, false, ""},  // the call fails
};

// Labels a row in failure output, for example "2:6.1" for platform 2, version 6.1.
std::string RowName(const FakeVersion& v) {
  if (v.fails) return "call fails";
  return std::to_string(v.platform) + ":" + std::to_string(v.major) + "." +
         std::to_string(v.minor);
}

class PlatformSupportTest : public ::testing::Test {
 protected:
  PlatformSupportTest() : fake_(NtVersion(6, 1)) {}
  // This body runs before fake_ is destroyed, so the config that answered from the fake is gone
  // before the version source is cleared.
  ~PlatformSupportTest() override {
    CSingleton<CQuarnConfig>::RemoveInstance();
  }

  // A config that has not answered yet.
  CQuarnConfig* FreshConfig() {
    // Without the removal the singleton would keep the answer of an earlier row or test.
    CSingleton<CQuarnConfig>::RemoveInstance();
    return CSingleton<CQuarnConfig>::NewInstance();
  }

  FakeOsVersion fake_;
};

TEST_F(PlatformSupportTest, VersionTable) {
  for (const VersionRow& row : kVersionTable) {
    SCOPED_TRACE(RowName(row.version));
    FakeOsVersion::Set(row.version);
    EXPECT_EQ(FreshConfig()->IsPlatformSupported(), row.supported);
    // Starts non-empty so that rows expecting "" prove the string is cleared, also when the call
    // returns false.
    std::string release = "left over";
    EXPECT_EQ(GetOsVersion(release), row.os_version_ok);
    EXPECT_EQ(release, row.release);
  }
}

TEST_F(PlatformSupportTest, AnswerIsKeptWithoutReadingTheVersionAgain) {
  CQuarnConfig* config = FreshConfig();
  EXPECT_TRUE(config->IsPlatformSupported());
  // The counter is shared by all fakes in the process, so only its change matters: the second
  // answer must not raise it, though the version is now unsupported.
  const int reads = FakeOsVersion::calls();
  FakeOsVersion::Set(NtVersion(5, 1));
  EXPECT_TRUE(config->IsPlatformSupported());
  EXPECT_EQ(FakeOsVersion::calls(), reads);
}

TEST_F(PlatformSupportTest, FailedReadIsNotKept) {
  LogCapture log;
  // The same config is used throughout: two failed reads answer false without being remembered, so
  // the next good read can still turn the answer to true.
  FakeOsVersion::Set(FakeVersion{true, 2, 6, 1});
  CQuarnConfig* config = FreshConfig();
  EXPECT_FALSE(config->IsPlatformSupported());
  EXPECT_FALSE(config->IsPlatformSupported());
  EXPECT_TRUE(log.Records().empty()) << "a failed read writes no line";
  FakeOsVersion::Set(NtVersion(6, 1));
  EXPECT_TRUE(config->IsPlatformSupported());
}

TEST_F(PlatformSupportTest, UnsupportedIsLoggedOnceAndKept) {
  LogCapture log;
  FakeOsVersion::Set(NtVersion(5, 1));
  CQuarnConfig* config = FreshConfig();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(config->IsPlatformSupported());
  std::vector<LogRecord> records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "quarn not supported by current os");
  EXPECT_EQ(records[0].level, 4);
  // rfind with position 0 is a prefix test; the line number after the colon may change freely.
  EXPECT_EQ(records[0].where.rfind("QuarnConfig.cpp:", 0), 0u)
      << records[0].where;
  // A no is kept just as a yes is, even once the played version would be supported.
  FakeOsVersion::Set(NtVersion(6, 1));
  EXPECT_FALSE(config->IsPlatformSupported());
}

TEST_F(PlatformSupportTest, RacingFirstCallsAgreeAndLogOnce) {
  LogCapture log;
  FakeOsVersion::Set(NtVersion(10, 0));
  CQuarnConfig* config = FreshConfig();
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves while they write. Ints rather than
  // vector<bool>, whose packed bits would make neighbouring writes race; -1 marks an answer never
  // written.
  std::vector<int> answers(4, -1);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back(
        [&, i] { answers[i] = config->IsPlatformSupported(); });
  }
  // The answers and the log are read only after every thread has finished.
  for (std::thread& thread : threads) thread.join();
  for (int answer : answers) EXPECT_EQ(answer, 0);
  EXPECT_EQ(log.Count("quarn not supported by current os"), 1);
}

}  // namespace
}  // namespace kqtest
