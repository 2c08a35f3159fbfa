// The installer in application directories it cannot install from: one
// without the engine library, one with the library but no driver files.
// The test points the module at each through KVR_APP_DIR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/engine/InstallerTestUtil.h"
#include "tests/support/SimEngine.h"

namespace kqtest {
namespace {

using ::testing::ElementsAreArray;

struct ElsewhereCase {
  const char* name;
  const char* dir;  // under the tests' bin directory
  bool install;     // else the removal
  // The records, all tagged with their source; "DIR" stands for the
  // application directory, "DRIVER" for the driver's path.
  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::string> calls;  // of the engine, when it is there
};

void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

const ElsewhereCase kElsewhere[] = {
    {"NoEngineInstall",
     "nolib",
     true,
     {{2, "init quarn error, can not find module: DIR/quarn-user.dll"},
      {2, "Load quarn module error in quarn install."},
      {2, "install driver error: module not loaded"}},
     {}},
    {"NoEngineUninstall",
     "nolib",
     false,
     {{2, "init quarn error, can not find module: DIR/quarn-user.dll"},
      {2, "Load quarn module error in quarn install."},
      {2, "uninstall driver error: load module failed."}},
     {}},
    // The colon is the full-width one of code page 936, as two raw bytes.
    {"NoDriverInstall",
     "nodriver",
     true,
     {{4, "install: DRIVER"},
      {2, "install driver error, file not found\xA3\xBA DRIVER"}},
     {"kmod_is_install(quarn)"}},
};

class InstallerElsewhereTest : public ::testing::TestWithParam<ElsewhereCase>,
                               public InstallerFixtureBase {
 protected:
  InstallerElsewhereTest()
      : dir_(AppDir() + "/" + GetParam().dir),
        app_dir_("KVR_APP_DIR", dir_.c_str()) {}
  void SetUp() override {
    sim_.Reset();
    installer_->SetCallback(&InstallerTestCallback);
  }

  std::string dir_;
  ScopedEnv app_dir_;
  LogCapture log_;
  SimEngine sim_;  // loads nothing where there is no library
};

TEST_P(InstallerElsewhereTest, RefusesAndSaysWhy) {
  const ElsewhereCase& c = GetParam();
  EXPECT_FALSE(c.install ? installer_->Install(2) : installer_->Uninstall(2));
  std::vector<::testing::Matcher<const LogRecord&>> lines;
  for (const auto& line : c.lines) {
    std::string text = line.second;
    const size_t dir = text.find("DIR");
    if (dir != std::string::npos) text.replace(dir, 3, dir_);
    const size_t driver = text.find("DRIVER");
    if (driver != std::string::npos)
      text.replace(driver, 6, DriverPathFor("2012"));
    lines.push_back(Line(line.first, Where::kSource, text));
  }
  EXPECT_THAT(log_.Records(), ElementsAreArray(lines));
  EXPECT_EQ(sim_.ok(), !c.calls.empty());
  EXPECT_EQ(sim_.Calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, InstallerElsewhereTest, ::testing::ValuesIn(kElsewhere),
    [](const ::testing::TestParamInfo<ElsewhereCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace kqtest
