/*
 * Takes the current local time ready-made from GetLocalTime, and converts given seconds through
 * the 64-bit CRT call.
 */
#include "kvrUtil/SysTime.h"

#include <windows.h>

#include <time.h>

namespace kvr {
namespace os {

LocalStamp NowLocal() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalStamp{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                    st.wMinute, st.wSecond, st.wMilliseconds};
}

bool ToLocalTm(long long t, std::tm* out) {
  __time64_t secs = static_cast<__time64_t>(t);
  // The result is an error code, so 0 means success.
  return _localtime64_s(out, &secs) == 0;
}

}  // namespace os
}  // namespace kvr
