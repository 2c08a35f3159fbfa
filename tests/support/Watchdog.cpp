/*
 * Finds slots that have sat in one step beyond the limit and, when watching, ends the process with
 * a report. Report() reads the slots' atomics without a lock; the mutex guards just the stop flag
 * that the destructor raises to end Run(). The slot list itself is unguarded, so it must be
 * complete before Watch() starts its thread.
 */
#include "tests/support/Watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kqtest {

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Set under the mutex so that Run() cannot check the flag, miss the wake-up and sleep out
    // another period.
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

Watchdog::Slot* Watchdog::AddSlot(const std::string& name) {
  m_slots.emplace_back();
  m_slots.back().m_name = name;
  return &m_slots.back();
}

std::string Watchdog::Report(Clock::time_point now) const {
  std::vector<std::string> stuck;
  std::vector<std::string> others;
  for (const Slot& slot : m_slots) {
    // Acquire pairs with the release in Begin(), so the start time read below is at least as new
    // as this step.
    const char* step = slot.m_step.load(std::memory_order_acquire);
    if (step == nullptr) {
      others.push_back("idle " + slot.m_name);
      continue;
    }
    const Clock::time_point since(
        Clock::duration(slot.m_since.load(std::memory_order_relaxed)));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
    const std::string where =
        slot.m_name + " in " + step + " for " +
        std::to_string(static_cast<long long>(ms.count())) + " ms";
    if (ms > m_limit) {
      stuck.push_back("stuck " + where);
    } else {
      others.push_back("busy " + where);
    }
  }
  if (stuck.empty()) return std::string();
  std::string report;
  for (const std::string& line : stuck) report += line + "\n";
  for (const std::string& line : others) report += line + "\n";
  return report;
}

void Watchdog::Watch(std::chrono::milliseconds period) {
  m_thread = std::thread([this, period] { Run(period); });
}

void Watchdog::Run(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    m_wake.wait_for(lock, period);
    if (m_stop) break;
    const std::string report = Report(Clock::now());
    if (!report.empty()) {
      std::fprintf(stderr, "watchdog: a thread is stuck, giving up:\n%s",
                   report.c_str());
      std::fflush(stderr);
      std::fflush(stdout);
      // _Exit runs no destructors or exit handlers, which could wait for the stuck thread. It need
      // not flush streams either, hence the flushes above.
      std::_Exit(3);
    }
  }
}

}  // namespace kqtest
