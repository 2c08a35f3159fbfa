// The binding in application directories whose engine library it cannot
// use: none at all, a file that is no library, and libraries that lack one
// of the fourteen entries each. The test points the module at each
// directory through KVR_APP_DIR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kivorQuarn/QuarnApiWrapper.h"
#include "tests/engine/BindingTestUtil.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

enum class Refusal {
  kNoFile,      // the whole path is logged, on every attempt
  kNoLibrary,   // the loader's own text follows the path
  kIncomplete,  // the library is let go again
};

struct LoadRefusalCase {
  std::string name;
  std::string dir;  // under the tests' bin directory
  Refusal refusal;
};

void PrintTo(const LoadRefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<LoadRefusalCase> LoadRefusals() {
  std::vector<LoadRefusalCase> cases = {
      {"NoLibrary", "nolib", Refusal::kNoFile},
      {"NotALibrary", "badlib", Refusal::kNoLibrary},
      {"ThirteenEntryBuild", "sim13", Refusal::kIncomplete},
  };
  for (const char* entry :
       {"kmod_is_install", "init_defense_mod", "uninit_defense_mod",
        "handle_module_status", "start_defense_engine", "stop_defense_engine",
        "set_quarn_timeout", "get_quarn_timeout", "get_guestmod_list",
        "tick_off_engine", "load_rule", "free_rule", "protect_ports",
        "is_engine_dead"}) {
    cases.push_back({std::string("Without_") + entry,
                     std::string("without/") + entry, Refusal::kIncomplete});
  }
  return cases;
}

class BindingLoadRefusalTest : public ::testing::TestWithParam<LoadRefusalCase>,
                               public BindingFixtureBase {
 protected:
  BindingLoadRefusalTest()
      : dir_(AppDir() + "/" + GetParam().dir),
        app_dir_("KVR_APP_DIR", dir_.c_str()) {}

  std::string dir_;
  ScopedEnv app_dir_;
  LogCapture log_;
};

TEST_P(BindingLoadRefusalTest, RefusesOnEveryAttemptAndStaysHarmless) {
  const LoadRefusalCase& c = GetParam();
  const std::string library = dir_ + "/quarn/quarn-user.dll";
  CQuarnApiWrapper* binding = Binding();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    log_.Clear();
    EXPECT_FALSE(binding->LoadQuarn());
    EXPECT_FALSE(binding->IsLoaded());
    const std::vector<LogRecord> records = log_.Records();
    switch (c.refusal) {
      case Refusal::kNoFile:
        // No quarn folder here: the directory utility stays in the
        // application directory, and that is the path tested.
        EXPECT_THAT(records,
                    ElementsAre(Line(2, Where::kSource,
                                     "init quarn error, can not find module: " +
                                         dir_ + "/quarn-user.dll")));
        break;
      case Refusal::kNoLibrary: {
        const std::string head = "load " + library + " error: ";
        ASSERT_EQ(records.size(), 1u);
        EXPECT_THAT(records[0].text, StartsWith(head));
        EXPECT_GT(records[0].text.size(), head.size())
            << "the loader's text is empty";
        EXPECT_THAT(records,
                    ElementsAre(Line(2, Where::kSource, records[0].text)));
        break;
      }
      case Refusal::kIncomplete:
        EXPECT_THAT(records, ElementsAre(Line(2, Where::kSource,
                                              "resolve waf api error")));
        EXPECT_FALSE(SimEngine::IsLoaded(library))
            << "the library stays loaded";
        break;
    }
  }
  // The entries that did resolve are gone too: nothing calls into them.
  EXPECT_EQ(binding->start_defense_engine(), CQuarnApiWrapper::kNotLoaded);
  EXPECT_EQ(binding->kmod_is_install(nullptr), CQuarnApiWrapper::kNotLoaded);
  EXPECT_NE(binding->is_engine_dead(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, BindingLoadRefusalTest, ::testing::ValuesIn(LoadRefusals()),
    [](const ::testing::TestParamInfo<LoadRefusalCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace kqtest
