// quarn-host's commands: the agent's calls into the module, and the
// surroundings the agent and the engine would bring (pushed documents,
// timer ticks, traffic, the network, the agent's switch).
//
// The module is used only through its exported classes, as the agent uses
// it. Each command runs on the calling thread; a command that calls a
// module member answering a value prints that value as its result line.
#ifndef KIVORQUARN_TOOLS_QUARN_HOST_HOST_H_
#define KIVORQUARN_TOOLS_QUARN_HOST_HOST_H_

#include <string>
#include <vector>

#include "Output.h"
#include "Script.h"
#include "SimControl.h"

namespace quarnhost {

class Host {
 public:
  // `base_dir`: the folder file arguments are relative to ("" for the
  // current one). `out` and `sim` are not owned and outlive the host.
  Host(Output* out, SimControl* sim, std::string base_dir);

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Runs one command. False for an unknown command, a bad argument, a file
  // that cannot be read, a document that does not parse or traffic that
  // cannot be read: *error then says why, and nothing of the command ran.
  bool Run(const std::vector<std::string>& words, std::string* error);

  // The end of a script: lets the engine deliver what it holds and copies
  // the last messages.
  void Finish();

 private:
  enum Timer { kRuleTimer, kStatusTimer, kFlushTimer, kTimerCount };

  // `file` relative to the base folder unless it is absolute.
  std::string PathOf(const std::string& file) const;
  bool ReadFile(const std::string& file, std::string* text,
                std::string* error) const;
  bool PushDocument(const std::string& file, bool rules, std::string* error);
  bool Traffic(const std::string& file, std::string* error);
  void FindTimers();
  void Tick(Timer timer);
  // The environment is changed only while no engine event is on its way:
  // the engine's thread reads it when it sends.
  void SetAgentEnv(const char* name, const char* value);

  Output* m_out;
  SimControl* m_sim;
  std::string m_baseDir;
  int m_timers[kTimerCount] = {0, 0, 0};  // 0: not started
};

}  // namespace quarnhost

#endif  // KIVORQUARN_TOOLS_QUARN_HOST_HOST_H_
