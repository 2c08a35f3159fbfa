// The installer where the engine library exists but the driver file does
// not.
#include <gtest/gtest.h>

#include "tests/engine/InstallerTestUtil.h"
#include "tests/support/SimEngine.h"

namespace kqtest {
namespace {

class InstallerNoDriverTest : public ::testing::Test,
                              public InstallerFixtureBase {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    sim_.Reset();
    installer_->SetCallback(&InstallerTestCallback);
  }
  LogCapture log_;
  SimEngine sim_;
};

TEST_F(InstallerNoDriverTest, MissingDriverFileIsRefusedBeforeTheEngine) {
  const std::string path = DriverPathFor("2012");
  EXPECT_FALSE(installer_->Install(2));
  std::vector<LogRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "install: " + path);
  EXPECT_EQ(records[0].level, 4);
  // The colon is the full-width one of code page 936, as two raw bytes.
  EXPECT_EQ(records[1].text,
            "install driver error, file not found\xA3\xBA " + path);
  EXPECT_EQ(records[1].level, 2);
  EXPECT_EQ(sim_.Calls(), std::vector<std::string>{"kmod_is_install(quarn)"});
}

}  // namespace
}  // namespace kqtest
