/*
 * Reads the realtime clock and converts epoch seconds with localtime_r, which fills the caller's
 * struct instead of shared storage.
 */
#include "kvrUtil/SysTime.h"

#include <time.h>

namespace kvr {
namespace os {

LocalStamp NowLocal() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  return LocalStamp{tm.tm_year + 1900,
                    tm.tm_mon + 1,
                    tm.tm_mday,
                    tm.tm_hour,
                    tm.tm_min,
                    tm.tm_sec,
                    static_cast<int>(ts.tv_nsec / 1000000)};
}

bool ToLocalTm(long long t, std::tm* out) {
  time_t secs = static_cast<time_t>(t);
  // With a 32-bit time_t, 4294967296 would narrow to 0 and pass as 1970; converting back exposes
  // the loss.
  if (static_cast<long long>(secs) != t) return false;
  return localtime_r(&secs, out) != nullptr;
}

}  // namespace os
}  // namespace kvr
