// The soak tests' watchdog: when a slot counts as stuck and what the report
// tells. The clock is handed in, so nothing here waits for the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/Watchdog.h"

namespace kqtest {
namespace {

using std::chrono::milliseconds;

TEST(WatchdogTest, ReportsOnlyOnceAStepOutlastsTheLimit) {
  Watchdog dog(milliseconds(1000));
  Watchdog::Slot* host = dog.AddSlot("host");
  dog.AddSlot("timer");
  const Watchdog::Clock::time_point start = Watchdog::Clock::now();

  EXPECT_EQ(dog.Report(start + milliseconds(5000)), "") << "no slot in a step";
  host->Begin("StartQuarn", start);
  EXPECT_EQ(dog.Report(start + milliseconds(900)), "") << "within the limit";
  EXPECT_EQ(dog.Report(start + milliseconds(1000)), "") << "at the limit";
  // The stuck slot comes first, then the others.
  EXPECT_EQ(dog.Report(start + milliseconds(1500)),
            "stuck host in StartQuarn for 1500 ms\nidle timer\n");

  host->End();
  EXPECT_EQ(dog.Report(start + milliseconds(5000)), "") << "the step ended";
}

TEST(WatchdogTest, ListsBusySlotsBesideTheStuckOne) {
  Watchdog dog(milliseconds(1000));
  Watchdog::Slot* a = dog.AddSlot("a");
  Watchdog::Slot* b = dog.AddSlot("b");
  Watchdog::Slot* c = dog.AddSlot("c");
  const Watchdog::Clock::time_point start = Watchdog::Clock::now();
  a->Begin("first", start);
  b->Begin("second", start + milliseconds(2500));
  c->Begin("third", start);
  c->End();
  const std::string report = dog.Report(start + milliseconds(3000));
  EXPECT_EQ(
      report,
      "stuck a in first for 3000 ms\nbusy b in second for 500 ms\nidle c\n");
}

}  // namespace
}  // namespace kqtest
