// The thirteen-entry engine library in bin/sim13/quarn: everything of the
// full one but protect_ports. KVR_APP_DIR points the handle at it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim/SimTestUtil.h"

namespace kqtest {
namespace {

class ThirteenEntryTest : public ::testing::Test {
 protected:
  ScopedEnv app_dir_{"KVR_APP_DIR", (AppDir() + "/sim13").c_str()};
};

TEST_F(ThirteenEntryTest, ExportsAllButProtectPorts) {
  SimEngine sim;
  ASSERT_TRUE(sim.ok()) << "the control interface is complete";
  for (const char* name : kEntryNames) {
    if (std::strcmp(name, "protect_ports") == 0) {
      EXPECT_EQ(sim.Symbol(name), nullptr);
    } else {
      EXPECT_NE(sim.Symbol(name), nullptr) << name;
    }
  }
}

TEST_F(ThirteenEntryTest, TheOtherEntriesWork) {
  SimEngine sim;
  ASSERT_TRUE(sim.ok());
  typedef int (*VoidFn)();
  auto list = reinterpret_cast<VoidFn>(sim.Symbol("get_guestmod_list"));
  ASSERT_NE(list, nullptr);
  sim.SetInstalled(2, true);
  EXPECT_EQ(list(), 1);
  EXPECT_EQ(sim.Calls(), std::vector<std::string>{"get_guestmod_list()"});
}

}  // namespace
}  // namespace kqtest
