// The installer in an application directory without the engine library.
#include <gtest/gtest.h>

#include "tests/engine/InstallerTestUtil.h"

namespace kqtest {
namespace {

// Runs Install and Uninstall with module id 2 where the engine library cannot be found, and checks
// that both return false after leaving the same three-record trail: library not found, load
// failed, then the operation's own closing line.
class InstallerNoEngineTest : public ::testing::Test,
                              public InstallerFixtureBase {
 protected:
  void SetUp() override { installer_->SetCallback(&InstallerTestCallback); }
  LogCapture log_;
};

TEST_F(InstallerNoEngineTest, InstallAndUninstallTryToLoadTheLibrary) {
  const std::string missing =
      "init quarn error, can not find module: " + AppDir() + "/quarn-user.dll";
  struct Case {
    bool install;
    const char* last_line;
  };
  const Case cases[] = {{true, "install driver error: module not loaded"},
                        {false, "uninstall driver error: load module failed."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_line);
    // Both cases share one installer and one log capture, so without this the second case would
    // count six records instead of three.
    log_.Clear();
    EXPECT_FALSE(c.install ? installer_->Install(2) : installer_->Uninstall(2));
    std::vector<LogRecord> records = log_.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, missing);
    // The second record has the same text for both operations; the third is the one that tells
    // them apart.
    EXPECT_EQ(records[1].text, "Load quarn module error in quarn install.");
    EXPECT_EQ(records[2].text, c.last_line);
    for (const LogRecord& r : records) EXPECT_EQ(r.level, 2);
  }
}

}  // namespace
}  // namespace kqtest
