// The little quarn-host needs from the operating system.
#ifndef KIVORQUARN_TOOLS_QUARN_HOST_PLATFORM_H_
#define KIVORQUARN_TOOLS_QUARN_HOST_PLATFORM_H_

#include <string>

namespace quarnhost {

// The process environment, which the agent's libraries read at every call.
// Not safe while another thread reads it: callers first let the engine's
// thread go idle (the timer thread reads nothing of it between ticks).
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);
bool GetEnv(const char* name, std::string* value);

// Whether standard input is a terminal (then quarn-host prompts).
bool StdinIsTerminal();

// Called first in main: large blocks (a traffic file's text, the requests
// read from it) are given back to the system when freed. The C library's
// allocator would otherwise, after the first such block is freed, take the
// later ones from its heap, where the small blocks the engine's thread
// frees in its own order keep them from being given back: a long script's
// memory then settles twice as high.
void SetUpAllocator();

// Standard output takes bytes as they are: no CR before LF on Windows, so
// that both builds print the same bytes.
void SetStdoutBinary();

// A path for a file of this process's own in the system's temporary folder,
// ending in `suffix`.
std::string TempFilePath(const std::string& suffix);

}  // namespace quarnhost

#endif  // KIVORQUARN_TOOLS_QUARN_HOST_PLATFORM_H_
