#include "events/ReceiptTime.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "kivorQuarn/host/kvrUtil.h"

namespace {

long long ClockSecond() { return static_cast<long long>(std::time(nullptr)); }

std::string FormattedNow() {
  return kvr::CTimeUtil::GetCurrentDataTime().ToString("%Y-%m-%d %H:%M:%S");
}

std::atomic<long long (*)()> g_pSeconds{&ClockSecond};
std::atomic<std::string (*)()> g_pFormat{&FormattedNow};
// Bumped when the clock is replaced: every thread's text is then stale.
std::atomic<unsigned> g_nClockGeneration{0};

// One thread's text. Plain data, so that a thread's copy needs no
// destructor when the thread ends (the library may be gone by then).
struct ThreadReceiptTime {
  long long second;
  unsigned generation;
  bool valid;
  unsigned char size;
  char text[31];
};

thread_local ThreadReceiptTime t_receiptTime = {0, 0, false, 0, {0}};

}  // namespace

std::string_view ReceiptTimeNow(std::string* storage) {
  // The second is read before the text is formatted: should the clock turn
  // in between, the text is the newer one, and the next hit, which is
  // already in the newer second, formats again.
  const unsigned generation =
      g_nClockGeneration.load(std::memory_order_acquire);
  const long long second = g_pSeconds.load(std::memory_order_relaxed)();
  ThreadReceiptTime& cache = t_receiptTime;
  if (cache.valid && cache.second == second && cache.generation == generation)
    return std::string_view(cache.text, cache.size);
  *storage = g_pFormat.load(std::memory_order_relaxed)();
  // A text too long to keep (no such format) is simply formatted each time.
  cache.valid = storage->size() <= sizeof(cache.text);
  if (!cache.valid) return *storage;
  cache.second = second;
  cache.generation = generation;
  cache.size = static_cast<unsigned char>(storage->size());
  std::memcpy(cache.text, storage->data(), storage->size());
  return std::string_view(cache.text, cache.size);
}

void SetReceiptClockForTesting(const ReceiptClock& clock) {
  g_pSeconds.store(clock.seconds != nullptr ? clock.seconds : &ClockSecond);
  g_pFormat.store(clock.format != nullptr ? clock.format : &FormattedNow);
  g_nClockGeneration.fetch_add(1, std::memory_order_release);
}
