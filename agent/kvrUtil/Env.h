// Reading the process environment, the control surface of the stand-ins.
//
// Every library of the agent stand-ins reads its variables through here on
// each call, so a test can change them while the process runs.
#ifndef KIVORQUARN_AGENT_KVRUTIL_ENV_H_
#define KIVORQUARN_AGENT_KVRUTIL_ENV_H_

#include <string>

namespace kvr {
namespace os {

// Stores the value of `name` into *value and answers true when the variable
// is set (possibly to ""); answers false and leaves *value alone otherwise.
bool GetEnv(const char* name, std::string* value);

// The value of `name`, or "" when it is unset.
inline std::string EnvOrEmpty(const char* name) {
  std::string value;
  GetEnv(name, &value);
  return value;
}

}  // namespace os
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_ENV_H_
