// The stand-in configuration library, played by the environment.
#include <gtest/gtest.h>

#include <string>

#include "host/kivorConfig.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

CKivorConfig* Config() { return CSingleton<CKivorConfig>::GetInstance(); }

TEST(KivorConfigTest, InstanceExistsWithoutSetUp) {
  EXPECT_NE(Config(), nullptr);
}

TEST(KivorConfigTest, QuarnIsOffOnlyForZero) {
  struct Case {
    const char* value;  // null: unset
    bool enabled;
  };
  // The switch is compared as text, not parsed as a number: "00" and " 0" leave it on, and so does
  // an empty value.
  const Case cases[] = {{nullptr, true}, {"0", false}, {"1", true},
                        {"", true},      {"00", true}, {" 0", true},
                        {"false", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // Set anew for each case on the one shared instance: the expected answers alternate, so an
    // answer cached from an earlier case would fail here.
    ScopedEnv enabled("KIVOR_QUARN_ENABLED", c.value);
    EXPECT_EQ(Config()->IsQuarnEnabled(), c.enabled);
  }
}

TEST(KivorConfigTest, RefreshPeriodIsASignedIntOrSixty) {
  struct Case {
    const char* value;  // null: unset
    int minutes;
  };
  // Outer spaces and a plus sign are accepted, trailing text is not. Both int limits pass
  // unchanged, while one step beyond either gives 60 instead of wrapping. The lowest int is
  // written as a subtraction because 2147483648 itself does not fit an int.
  const Case cases[] = {
      {nullptr, 60},
      {"15", 15},
      {"0", 0},
      {"-5", -5},
      {" 30 ", 30},
      {"+7", 7},
      {"", 60},
      {"abc", 60},
      {"12x", 60},
      {"1.5", 60},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 60},
      {"-2147483649", 60},
      {"99999999999999999999", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedEnv refresh("KIVOR_WAF_REFRESH_MIN", c.value);
    EXPECT_EQ(Config()->WafRuleRefreshInMinute(), c.minutes);
  }
}

}  // namespace
}  // namespace kqtest
