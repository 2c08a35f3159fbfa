// A flag that one thread sets and others wait for, asleep, and the bound of
// such waits.
#ifndef KIVORQUARN_TESTS_SUPPORT_SIGNAL_H_
#define KIVORQUARN_TESTS_SUPPORT_SIGNAL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kqtest {

// Bounds the waits of a broken build only: a passing run never waits so
// long.
const std::chrono::seconds kBrokenBuildLimit(10);

// A flag that one thread sets and others wait for, asleep.
class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
    m_changed.notify_all();
  }
  // True once set; false when `limit` passed first.
  bool Wait(std::chrono::milliseconds limit = kBrokenBuildLimit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_bSet; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSet;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bSet = false;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SUPPORT_SIGNAL_H_
