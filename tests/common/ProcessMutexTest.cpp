// The never-destroyed process mutexes.
#include "common/ProcessMutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace kqtest {
namespace {

// Declared but never defined: the tags serve only as distinct template arguments, so no object of
// them is needed.
struct FirstLockTag;
struct SecondLockTag;

TEST(ProcessMutexTest, OneMutexPerTagOnEveryThread) {
  kvr::CMutexUtil* first = &ProcessMutex<FirstLockTag>();
  kvr::CMutexUtil* second = &ProcessMutex<SecondLockTag>();
  EXPECT_NE(first, second);
  EXPECT_EQ(first, &ProcessMutex<FirstLockTag>());

  kvr::CMutexUtil* seen = nullptr;
  std::thread other([&seen] { seen = &ProcessMutex<FirstLockTag>(); });
  // The join also makes the write to seen visible here before it is compared.
  other.join();
  EXPECT_EQ(first, seen);
}

}  // namespace
}  // namespace kqtest
