// Loading shared libraries by full path.
#ifndef KIVORQUARN_AGENT_KVRUTIL_DYNLIB_H_
#define KIVORQUARN_AGENT_KVRUTIL_DYNLIB_H_

#include <string>

namespace kvr {
namespace os {

// Each call answers null (or false) on failure and then stores the system's
// text for it into *error.
void* OpenLibrary(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name, std::string* error);
bool CloseLibrary(void* library, std::string* error);

}  // namespace os
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_DYNLIB_H_
