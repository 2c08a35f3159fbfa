// Waiting helpers for the tests of the agent stand-ins.
#ifndef KIVORQUARN_TESTS_AGENT_AGENTTESTUTIL_H_
#define KIVORQUARN_TESTS_AGENT_AGENTTESTUTIL_H_

#include <atomic>
#include <chrono>
#include <thread>

namespace kqtest {

// Waits until `done()` holds; false after `limit`. The limit only bounds a
// broken build; passing runs return as soon as the condition holds.
template <typename Pred>
bool WaitUntil(Pred done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// How long a thread that ought to be blocked gets to show that it is not.
inline void GiveOtherThreadsAChance() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_AGENT_AGENTTESTUTIL_H_
