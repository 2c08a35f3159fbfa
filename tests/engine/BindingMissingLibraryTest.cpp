// The binding in an application directory without the engine library.
#include <gtest/gtest.h>

#include "engine/BindingTestUtil.h"
#include "kivorQuarn/QuarnApiWrapper.h"
#include "support/TestSupport.h"

namespace kqtest {
namespace {

class BindingMissingLibraryTest : public ::testing::Test,
                                  public BindingFixtureBase {};

TEST_F(BindingMissingLibraryTest, EveryLoadLogsTheMissingFileAgain) {
  LogCapture log;
  CQuarnApiWrapper* binding = Binding();
  // No quarn folder here: the directory utility stays in the application
  // directory, and that is the path tested.
  const std::string line =
      "init quarn error, can not find module: " + AppDir() + "/quarn-user.dll";
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_FALSE(binding->LoadQuarn());
    EXPECT_FALSE(binding->IsLoaded());
    EXPECT_EQ(log.Count(line), attempt);
  }
  std::vector<LogRecord> records = log.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].where.rfind("QuarnApiWrapper.cpp:", 0), 0u)
      << records[0].where;
}

TEST_F(BindingMissingLibraryTest, EngineMethodsStayHarmless) {
  CQuarnApiWrapper* binding = Binding();
  EXPECT_FALSE(binding->LoadQuarn());
  EXPECT_EQ(binding->start_defense_engine(), CQuarnApiWrapper::kNotLoaded);
  EXPECT_NE(binding->is_engine_dead(), 0);
}

}  // namespace
}  // namespace kqtest
