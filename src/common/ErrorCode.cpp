#include "common/ErrorCode.h"

#include <atomic>

#include "common/Log.h"

namespace {

// The host may register while another thread reports: one atomic pointer.
std::atomic<ErrorCodeReportFn> g_reportFn{nullptr};

}  // namespace

void SetErrorCodeCallback(ErrorCodeReportFn fn) {
  g_reportFn.store(fn, std::memory_order_release);
}

bool ReportErrorCode(const std::string& text) {
  const std::string line = text.substr(0, text.find('\0'));
  QUARN_WRITE(4, line);
  ErrorCodeReportFn fn = g_reportFn.load(std::memory_order_acquire);
  return fn != nullptr ? fn(text) : false;
}
