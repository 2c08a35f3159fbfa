// The executable, the file system and the system word size, as the path
// helpers need them.
#ifndef KIVORQUARN_AGENT_KVRUTIL_SYSTEM_H_
#define KIVORQUARN_AGENT_KVRUTIL_SYSTEM_H_

#include <string>

namespace kvr {
namespace os {

// Full path of the running executable, '/'-separated; "" when unknown.
std::string ExecutablePath();
bool IsDirectory(const std::string& path);
// An existing regular file: not a directory, not a device.
bool IsRegularFile(const std::string& path);
// Whether the operating system is 64-bit, whatever this process is.
bool Is64BitSystem();

}  // namespace os
}  // namespace kvr

#endif  // KIVORQUARN_AGENT_KVRUTIL_SYSTEM_H_
