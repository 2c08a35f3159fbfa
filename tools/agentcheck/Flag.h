// A flag that one thread raises and others wait for, asleep and for a
// bounded time: a check must end whatever the library under it does.
#ifndef KIVORQUARN_TOOLS_AGENTCHECK_FLAG_H_
#define KIVORQUARN_TOOLS_AGENTCHECK_FLAG_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace agentcheck {

// How long a check waits for what a working library does at once; only a
// broken one makes it wait so long.
const std::chrono::milliseconds kPromptly(2000);
// How long a check watches for what a working library never does.
const std::chrono::milliseconds kAWhile(150);

class Flag {
 public:
  void Raise() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRaised = true;
    m_changed.notify_all();
  }
  // True once raised; false when `limit` passed first.
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_bRaised; });
  }
  bool IsRaised() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRaised;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bRaised = false;
};

}  // namespace agentcheck

#endif  // KIVORQUARN_TOOLS_AGENTCHECK_FLAG_H_
