// Wall-clock time of the operating system, in local time.
#ifndef KIVORQUARN_AGENT_KVRUTIL_SYSTIME_H_
#define KIVORQUARN_AGENT_KVRUTIL_SYSTIME_H_

#include <ctime>

namespace kvr {
namespace os {

struct LocalStamp {
  int year;
  int month;  // 1-12
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};

// Now, in local time, with milliseconds.
LocalStamp NowLocal();

// Breaks `t` (seconds since the epoch) down into local time; false when the
// system cannot represent it.
bool ToLocalTm(long long t, std::tm* out);

}  // namespace os
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_SYSTIME_H_
