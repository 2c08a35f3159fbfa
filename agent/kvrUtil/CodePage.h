// Conversion from the system's local code page to UTF-8.
#ifndef KIVORQUARN_AGENT_KVRUTIL_CODEPAGE_H_
#define KIVORQUARN_AGENT_KVRUTIL_CODEPAGE_H_

#include <string>

namespace kvr {
namespace os {

// Converts all of `text` (embedded NULs included) from the local code page:
// Windows' ANSI code page, or the charset of the current C locale elsewhere.
// A byte that does not convert becomes U+FFFD and conversion goes on.
std::string LocalToUtf8(const std::string& text);

}  // namespace os
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_CODEPAGE_H_
