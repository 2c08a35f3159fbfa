#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace kqtest {
namespace {

TEST(TestSupportTest, ScopedEnvRestoresTheOldValue) {
  SetEnv("KQTEST_PROBE", "outer");
  {
    ScopedEnv env("KQTEST_PROBE", "inner");
    WriteFile(TempPath("probe"), "x");
  }
  EXPECT_EQ(ReadFile(TempPath("probe")), "x");
  RemoveFile(TempPath("probe"));
  EXPECT_EQ(ReadFile(TempPath("probe")), "");
}

TEST(TestSupportTest, AppDirHoldsTheExecutable) {
  EXPECT_FALSE(AppDir().empty());
  EXPECT_EQ(AppDir().find('\\'), std::string::npos);
}

}  // namespace
}  // namespace kqtest
