// Watchdog: notices a thread of a test that no longer gets on, for soak
// tests whose deadlock would otherwise hang the test until its time limit
// and say nothing about where it hung.
//
// Each watched thread has a slot. It names the step it starts (Begin) and
// says when the step is over (End). A slot that has been inside one step
// for longer than the limit is stuck; Report() then lists every slot, the
// stuck ones first, with the step it is in and for how long. Begin and End
// are cheap and may be called from the slot's thread while any thread
// checks. Slots are made before the threads start and live as long as the
// watchdog.
#ifndef KIVORQUARN_TESTS_SUPPORT_WATCHDOG_H_
#define KIVORQUARN_TESTS_SUPPORT_WATCHDOG_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kqtest {

class Watchdog {
 public:
  typedef std::chrono::steady_clock Clock;

  class Slot {
   public:
    // `step` must be a text that outlives the watchdog (a literal); `now`
    // is when the step began.
    void Begin(const char* step, Clock::time_point now = Clock::now()) {
      m_since.store(now.time_since_epoch().count(), std::memory_order_relaxed);
      m_step.store(step, std::memory_order_release);
    }
    void End() { m_step.store(nullptr, std::memory_order_release); }

   private:
    friend class Watchdog;
    std::string m_name;
    std::atomic<const char*> m_step{nullptr};
    std::atomic<Clock::rep> m_since{0};
  };

  explicit Watchdog(std::chrono::milliseconds limit) : m_limit(limit) {}
  // Stops the watching thread, if one runs.
  ~Watchdog();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // A slot for the thread `name`; only before any thread uses the slots.
  Slot* AddSlot(const std::string& name);

  // Empty while no slot is stuck at `now`; otherwise one line per slot,
  // the stuck ones first: "stuck NAME in STEP for N ms", "busy NAME in
  // STEP for N ms" or "idle NAME".
  std::string Report(Clock::time_point now) const;

  // Checks every `period` on a thread of its own; on the first report it
  // writes it to standard error and ends the process with exit code 3, since
  // a thread that is stuck cannot be got back.
  void Watch(std::chrono::milliseconds period);

 private:
  void Run(std::chrono::milliseconds period);

  const std::chrono::milliseconds m_limit;
  std::deque<Slot> m_slots;  // stable addresses
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SUPPORT_WATCHDOG_H_
