#include "settings/QuarnConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kqtest {
namespace {

class QuarnConfigTest : public ::testing::Test {
 protected:
  QuarnConfigTest() {
    CSingleton<CQuarnConfig>::RemoveInstance();
    config_ = CSingleton<CQuarnConfig>::NewInstance();
  }
  ~QuarnConfigTest() override { CSingleton<CQuarnConfig>::RemoveInstance(); }
  CQuarnConfig* config_;
};

TEST_F(QuarnConfigTest, StartsAtTheDefaults) {
  EXPECT_TRUE(config_->IsEnableQuarn());
  EXPECT_TRUE(config_->IsWafEnabled());
  EXPECT_TRUE(config_->IsRpWaf());
  EXPECT_EQ(config_->GetWafPacketCount(), 4);
  EXPECT_EQ(config_->GetDiagnostic(), 1440);
}

TEST_F(QuarnConfigTest, WafPacketCountOutsideOneToTwentyStoresTheDefault) {
  struct Case {
    int value;
    int stored;
  };
  const Case cases[] = {
      {1, 1}, {20, 20}, {7, 7}, {0, 4}, {21, 4}, {-3, 4}, {-2147483647 - 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    config_->SetWafPacketCount(11);  // not the default, to see it replaced
    config_->SetWafPacketCount(c.value);
    EXPECT_EQ(config_->GetWafPacketCount(), c.stored);
  }
}

TEST_F(QuarnConfigTest, DiagnosticKeepsItsValueForNonPositiveInput) {
  struct Case {
    int value;
    int stored;  // after starting from 99
  };
  const Case cases[] = {{1, 1},
                        {2147483647, 2147483647},
                        {0, 99},
                        {-1, 99},
                        {-2147483647 - 1, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    config_->SetDiagnostic(99);
    config_->SetDiagnostic(c.value);
    EXPECT_EQ(config_->GetDiagnostic(), c.stored);
  }
}

// One switch at a time, each step from where the last left off: the WAF
// runs only with both switches on, turning the engine switch back on
// restores it without touching it, and hit reporting is a switch of its own.
TEST_F(QuarnConfigTest, SwitchesStepByStep) {
  enum Switch { kQuarn, kWaf, kRpWaf };
  struct Step {
    Switch which;
    bool on;
    bool quarn;
    bool waf_enabled;
    bool rp_waf;
  };
  const Step steps[] = {
      {kQuarn, false, false, false, true}, {kQuarn, true, true, true, true},
      {kWaf, false, true, false, true},    {kQuarn, false, false, false, true},
      {kWaf, true, false, false, true},    {kQuarn, true, true, true, true},
      {kRpWaf, false, true, true, false},  {kQuarn, false, false, false, false},
      {kRpWaf, true, false, false, true},  {kQuarn, true, true, true, true},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(++n);
    switch (step.which) {
      case kQuarn:
        config_->SetEnableQuarn(step.on);
        break;
      case kWaf:
        config_->SetEnableWaf(step.on);
        break;
      case kRpWaf:
        config_->SetRpWaf(step.on);
        break;
    }
    EXPECT_EQ(config_->IsEnableQuarn(), step.quarn);
    EXPECT_EQ(config_->IsWafEnabled(), step.waf_enabled);
    EXPECT_EQ(config_->IsRpWaf(), step.rp_waf);
  }
}

// Writers and readers on several threads: every value read is one that some
// writer stored (and the sanitizer builds see no race).
TEST_F(QuarnConfigTest, ConcurrentAccessSeesOnlyStoredValues) {
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        config_->SetWafPacketCount(t == 0 ? 5 : 30);  // 30 stores 4
        config_->SetDiagnostic(t == 0 ? 10 : 20);
        config_->SetEnableWaf(i % 2 == 0);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const int count = config_->GetWafPacketCount();
        const int diag = config_->GetDiagnostic();
        if (count != 5 && count != 4) bad = true;
        if (diag != 10 && diag != 20 && diag != 1440) bad = true;
        config_->IsWafEnabled();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace kqtest
