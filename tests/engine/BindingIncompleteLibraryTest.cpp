// The binding against an engine library that lacks protect_ports.
#include <gtest/gtest.h>

#include "engine/BindingTestUtil.h"
#include "kivorQuarn/QuarnApiWrapper.h"
#include "support/SimEngine.h"
#include "support/TestSupport.h"

namespace kqtest {
namespace {

class BindingIncompleteLibraryTest : public ::testing::Test,
                                     public BindingFixtureBase {};

TEST_F(BindingIncompleteLibraryTest, ThirteenOfFourteenIsRefusedAndUnloaded) {
  LogCapture log;
  CQuarnApiWrapper* binding = Binding();
  EXPECT_FALSE(binding->LoadQuarn());
  EXPECT_FALSE(binding->IsLoaded());
  EXPECT_FALSE(SimEngine::IsLoaded(EngineLibraryPath()));

  std::vector<LogRecord> records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].text, "resolve waf api error");
  // The entries that did resolve are gone too: nothing calls into them.
  EXPECT_EQ(binding->start_defense_engine(), CQuarnApiWrapper::kNotLoaded);
}

}  // namespace
}  // namespace kqtest
