#include "events/QuarnCallback.h"

#include <string>

#include "common/Log.h"

CQuarnCallback::CQuarnCallback() : m_vecDiagnostic(kWafDiagnosticCounters, 0) {}

CQuarnCallback::~CQuarnCallback() {}

int CQuarnCallback::OnLogEvent(const EngineEvent* event) {
  switch (event->SubType()) {
    case EngineEvent::kLogSubTypeIgnored:
      return 0;
    case EngineEvent::kLogSubTypeLine:
      return HandleEngineLog(event);
    default:
      return -1;
  }
}

int CQuarnCallback::OnWafEvent(const EngineEvent* event) {
  switch (event->SubType()) {
    case EngineEvent::kWafSubTypeDiagnostic:
      return HandleWafDiagnostic(event);
    case EngineEvent::kWafSubTypeRuleHit:
      return HandleWafRuleHit(event);
    default:
      return -1;
  }
}

int CQuarnCallback::OnOtherEvent(const EngineEvent* /*event*/) { return 0; }

int CQuarnCallback::HandleEngineLog(const EngineEvent* event) {
  const uint32_t length = event->LogTextLength();
  if (length == 0 || !event->LogTextFits()) return -1;
  const std::string text = "[Quarn]" + std::string(event->LogText(), length);
  // The engine's text may hold a NUL; the line ends there.
  QUARN_WRITE(4, text.substr(0, text.find('\0')));
  return 0;
}
