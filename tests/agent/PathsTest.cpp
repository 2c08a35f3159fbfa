// Path helpers, the system word size and the time helpers of kvrUtil.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "kivorQuarn/host/kvrUtil.h"
#include "tests/support/TestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kqtest {
namespace {

#if defined(_WIN32)
const char kExeSuffix[] = ".exe";
#else
const char kExeSuffix[] = "";
#endif

TEST(ToolUtilTest, ApplicationDirIsTheTestsOwnDirectory) {
  const std::string dir = kvr::CToolUtil::GetApplicationDirPath();
  EXPECT_EQ(dir, AppDir());
  EXPECT_EQ(dir.find('\\'), std::string::npos) << dir;
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(kvr::CFileUtil::IsFile(dir + "/kvr_paths_test" + kExeSuffix))
      << dir;
  EXPECT_EQ(kvr::CDirCom::currentAppPath(), dir);
}

// Tests move the module to another application directory through the
// environment; an empty value is no directory and changes nothing.
TEST(ToolUtilTest, ApplicationDirCanBeNamed) {
  {
    ScopedEnv elsewhere("KVR_APP_DIR", "/some/where");
    EXPECT_EQ(kvr::CToolUtil::GetApplicationDirPath(), "/some/where");
    EXPECT_EQ(kvr::CDirCom::currentAppPath(), "/some/where");
  }
  ScopedEnv empty("KVR_APP_DIR", "");
  EXPECT_EQ(kvr::CToolUtil::GetApplicationDirPath(), AppDir());
}

TEST(ToolUtilTest, SystemWordSize) {
#if defined(_WIN32)
  // WOW64 exists exactly where the system is 64-bit; 32-bit Windows lacks
  // the WOW64 system directory. The simulation variable plays no part here.
  char wow64Dir[MAX_PATH];
  const bool is64 = GetSystemWow64DirectoryA(wow64Dir, sizeof(wow64Dir)) != 0;
  for (const char* value : {static_cast<const char*>(nullptr), "0", "1"}) {
    ScopedEnv x64("KIVOR_SIM_X64", value);
    EXPECT_EQ(kvr::CToolUtil::IsX64System(), is64);
  }
#else
  struct Case {
    const char* value;  // null: unset
    bool x64;
  };
  const Case cases[] = {{nullptr, true}, {"0", false}, {"1", true},
                        {"", true},      {"00", true}, {"no", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedEnv x64("KIVOR_SIM_X64", c.value);
    EXPECT_EQ(kvr::CToolUtil::IsX64System(), c.x64);
  }
#endif
}

// A directory tree of the test's own: <root>/sub/inner and <root>/file.txt.
class DirTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = TempPath("tree");
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root + "/sub/inner");
    WriteFile(m_root + "/file.txt", "x");
  }
  void TearDown() override { std::filesystem::remove_all(m_root); }

  std::string m_root;
};

TEST_F(DirTreeTest, CdEntersOnlyExistingSubdirectories) {
  struct Case {
    const char* name;
    bool entered;
    const char* pathAfter;  // relative to the root
  };
  const Case cases[] = {
      {"missing", false, ""},
      {"file.txt", false, ""},
      {"", false, ""},
      {"sub", true, "/sub"},
      {"missing", false, "/sub"},
      {"inner", true, "/sub/inner"},
  };
  kvr::CDirCom dir(m_root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dir.cd(c.name), c.entered);
    EXPECT_EQ(dir.absoluteFilePath("x.dll"), m_root + c.pathAfter + "/x.dll");
  }
}

TEST_F(DirTreeTest, IsFileOnlyForRegularFiles) {
  struct Case {
    std::string path;
    bool file;
  };
  const Case cases[] = {
      {m_root + "/file.txt", true},
      {m_root + "/sub", false},
      {m_root + "/missing.txt", false},
      {m_root + "/file.txt/below", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kvr::CFileUtil::IsFile(c.path), c.file) << c.path;
  }
}

// The stamp's fields as an instant of local time, or -1.
long long LocalInstant(const std::string& stamp) {
  std::tm parts{};
  parts.tm_isdst = -1;
  if (std::sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year,
                  &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                  &parts.tm_sec) != 6) {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<long long>(std::mktime(&parts));
}

// The current local time: back through mktime, its stamp is an instant
// between two readings of the clock.
TEST(TimeUtilTest, CurrentTimeIsNow) {
  const long long before = static_cast<long long>(std::time(nullptr));
  kvr::CTimeUtil now = kvr::CTimeUtil::GetCurrentDataTime();
  const long long after = static_cast<long long>(std::time(nullptr));
  const std::string stamp = now.ToString("%Y-%m-%d %H:%M:%S");
  EXPECT_GE(LocalInstant(stamp), before) << stamp;
  EXPECT_LE(LocalInstant(stamp), after) << stamp;
}

TEST(TimeUtilTest, ToStringFormatsWithStrftime) {
  kvr::CTimeUtil now = kvr::CTimeUtil::GetCurrentDataTime();
  const std::string stamp = now.ToString("%Y-%m-%d %H:%M:%S");
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  EXPECT_NE(LocalInstant(stamp), -1) << stamp;
  // The same instant in another pattern.
  EXPECT_EQ(
      now.ToString("%d.%m.%Y"),
      stamp.substr(8, 2) + "." + stamp.substr(5, 2) + "." + stamp.substr(0, 4));

  EXPECT_EQ(now.ToString(""), "");
  EXPECT_EQ(now.ToString("100%%"), "100%");
  const std::string longFormat(2000, 'y');
  EXPECT_EQ(now.ToString(longFormat + "%Y").size(), longFormat.size() + 4);
}

}  // namespace
}  // namespace kqtest
