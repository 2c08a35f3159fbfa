// What the checker learns from the operating system itself, to hold the
// agent's libraries' answers against.
#ifndef KIVORQUARN_TOOLS_AGENTCHECK_SELF_H_
#define KIVORQUARN_TOOLS_AGENTCHECK_SELF_H_

#include <string>

namespace agentcheck {

// The checker's own executable, as the system names it; "" when unknown.
std::string ExecutablePath();
// The file of the loaded library of this name ("kivorConfig.dll",
// "libkivorConfig.so"); "" when no such library is loaded.
std::string LoadedLibraryPath(const std::string& name);
// Whether the operating system is 64-bit, whatever this process is.
bool Is64BitSystem();

// File names of the agent's libraries on this system.
extern const char kConfigLibrary[];

}  // namespace agentcheck

#endif  // KIVORQUARN_TOOLS_AGENTCHECK_SELF_H_
