#include <ctime>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/SysTime.h"

namespace kvr {

CTimeUtil CTimeUtil::GetCurrentDataTime() {
  return CTimeUtil(static_cast<long long>(std::time(nullptr)));
}

std::string CTimeUtil::ToString(const std::string& format) {
  if (format.empty()) return std::string();
  std::tm tm{};
  if (!os::ToLocalTm(m_tTime, &tm)) return std::string();
  // strftime answers 0 both for "too small" and for an empty result; the
  // buffer grows a few times before the result is taken to be empty.
  for (size_t size = 128 + 4 * format.size(); size <= (1u << 20); size *= 4) {
    std::string out(size, '\0');
    size_t n = std::strftime(out.data(), out.size(), format.c_str(), &tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return std::string();
}

}  // namespace kvr
