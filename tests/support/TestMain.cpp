// The main of every GoogleTest binary: GoogleMock's own, and a warning on
// standard error when one process is to run more than one case.
//
// Each case is meant to run in a process of its own, as ctest runs them
// (cmake/Testing.cmake): the module keeps process-wide state that a case
// may change for good (its singletons, the first-start flag, the engine
// events' gate, which a case may close), so a case that runs after another
// in the same process can fail, or hang, for what the earlier one left.
// A binary run by hand runs all its cases at once unless a filter names
// one; the warning says so before the first case starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class OneCasePerProcess : public ::testing::EmptyTestEventListener {
 public:
  // The filter is applied by now: the count is of the cases that will run.
  void OnTestProgramStart(const ::testing::UnitTest& unit) override {
    const int cases = unit.test_to_run_count();
    if (cases <= 1) return;
    std::fprintf(stderr,
                 "warning: %d test cases run in this one process; each is "
                 "meant to run in a fresh process (the module keeps "
                 "process-wide state), so a case may fail for what an "
                 "earlier one left. Run them through ctest, or one at a "
                 "time with --gtest_filter=SUITE.CASE.\n",
                 cases);
    std::fflush(stderr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new OneCasePerProcess);
  return RUN_ALL_TESTS();
}
