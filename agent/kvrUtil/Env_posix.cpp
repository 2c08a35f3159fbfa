#include "kvrUtil/Env.h"

#include <cstdlib>

namespace kvr {
namespace os {

bool GetEnv(const char* name, std::string* value) {
  // The stand-ins read their control variables at every call (see the
  // README); whoever changes them does so while no thread reads them.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  value->assign(v);
  return true;
}

}  // namespace os
}  // namespace kvr
