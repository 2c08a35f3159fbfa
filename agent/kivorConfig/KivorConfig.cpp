// The configuration library: the agent's settings, played by the
// environment.

#include <climits>
#include <string>

#include "host/kivorConfig.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/Env.h"

// The one instantiation hosts reach. It is exported through the header's
// `extern template` declaration, whose KIVORCONFIG_API GCC applies here (and
// rejects when repeated).
template class CSingleton<CKivorConfig>;

namespace {

const int kDefaultRefreshMinutes = 60;

// Hosts find the instance ready: it is made when the library is loaded.
struct CreateInstance {
  CreateInstance() { CSingleton<CKivorConfig>::NewInstance(); }
} g_createInstance;

}  // namespace

CKivorConfig::CKivorConfig() {}

CKivorConfig::~CKivorConfig() {}

bool CKivorConfig::IsQuarnEnabled() {
  return kvr::os::EnvOrEmpty("KIVOR_QUARN_ENABLED") != "0";
}

// Zero and negative periods pass through as the agent would hand them on;
// judging them is the caller's business.
int CKivorConfig::WafRuleRefreshInMinute() {
  std::string value;
  if (!kvr::os::GetEnv("KIVOR_WAF_REFRESH_MIN", &value))
    return kDefaultRefreshMinutes;
  bool ok = false;
  const long long minutes = kvr::CStringUtil::StringToInt(value, &ok, 10);
  if (!ok || minutes < INT_MIN || minutes > INT_MAX)
    return kDefaultRefreshMinutes;
  return static_cast<int>(minutes);
}
