// Logging shorthands of the module. Every record goes through the agent's
// logger; `log` records carry the calling source file and line.
//
// Levels: 2 failures, 3 state changes and refusals, 4 traces.
#ifndef KIVORQUARN_COMMON_LOG_H_
#define KIVORQUARN_COMMON_LOG_H_

#include "kivorQuarn/host/kvrUtil.h"

#define QUARN_LOG(level, ...) \
  kvr::CLogMessage::GetInstance()->log((level), __FILE__, __LINE__, __VA_ARGS__)

#define QUARN_WRITE(level, text) \
  kvr::CLogMessage::GetInstance()->WriteLogMessage((text), (level))

#endif  // KIVORQUARN_COMMON_LOG_H_
