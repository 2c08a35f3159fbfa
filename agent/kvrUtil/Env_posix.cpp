#include "kvrUtil/Env.h"

#include <cstdlib>

namespace kvr {
namespace os {

bool GetEnv(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  value->assign(v);
  return true;
}

}  // namespace os
}  // namespace kvr
