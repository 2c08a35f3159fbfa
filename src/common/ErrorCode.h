// Error-code reporting: failures that the host wants as error codes reach
// it as one line of text each, through the function it registered.
#ifndef KIVORQUARN_COMMON_ERRORCODE_H_
#define KIVORQUARN_COMMON_ERRORCODE_H_

#include <string>

typedef bool (*ErrorCodeReportFn)(const std::string&);

// Stores `fn` in the process-wide slot, replacing any earlier function; null
// empties the slot. No lock, no log.
void SetErrorCodeCallback(ErrorCodeReportFn fn);

// Logs `text` (level 4, up to its first NUL), then hands the whole text to
// the registered function and returns its result; false when none is
// registered. Runs on the caller's thread.
bool ReportErrorCode(const std::string& text);

#endif  // KIVORQUARN_COMMON_ERRORCODE_H_
