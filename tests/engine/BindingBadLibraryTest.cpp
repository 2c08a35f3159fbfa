// The binding when quarn/quarn-user.dll exists but is no library.
#include <gtest/gtest.h>

#include "engine/BindingTestUtil.h"
#include "kivorQuarn/QuarnApiWrapper.h"
#include "support/SimEngine.h"
#include "support/TestSupport.h"

namespace kqtest {
namespace {

class BindingBadLibraryTest : public ::testing::Test,
                              public BindingFixtureBase {};

TEST_F(BindingBadLibraryTest, RefusesWithTheLoadersText) {
  LogCapture log;
  CQuarnApiWrapper* binding = Binding();
  EXPECT_FALSE(binding->LoadQuarn());
  EXPECT_FALSE(binding->IsLoaded());

  std::vector<LogRecord> records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  const std::string head = "load " + EngineLibraryPath() + " error: ";
  ASSERT_EQ(records[0].text.rfind(head, 0), 0u) << records[0].text;
  EXPECT_GT(records[0].text.size(), head.size())
      << "the loader's text is empty";

  // Nothing is remembered: the next attempt fails the same way.
  EXPECT_FALSE(binding->LoadQuarn());
  EXPECT_EQ(log.Records().size(), 2u);
}

}  // namespace
}  // namespace kqtest
