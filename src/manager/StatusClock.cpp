/*
 * Reads the time through an atomic function pointer, so a test can swap the clock while other
 * threads ask for the time.
 */
#include "manager/StatusClock.h"

#include <atomic>
#include <ctime>

namespace {

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

std::atomic<StatusClockFn> g_clock{&SystemNow};

}  // namespace

int64_t StatusClockNow() { return g_clock.load(std::memory_order_acquire)(); }

void SetStatusClockForTesting(StatusClockFn clock) {
  g_clock.store(clock != nullptr ? clock : &SystemNow,
                std::memory_order_release);
}
