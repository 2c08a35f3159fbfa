// quarn-host's standard output: one JSON object per line, in the order
// things happen, written by one writer.
//
// The stand-in network library writes each message the module sends as a
// line {"type":"T","body":B} to the file KIVOR_NET_OUT names; Output points
// it at a file of its own and copies the lines written there to standard
// output whenever something else is about to be written (a command's
// result, an error-code report) and after each command. So a message sent
// during a command stands before the command's result, and one sent before
// an error-code report stands before that report. Messages the engine's
// thread sends (rule hits, diagnostics) are copied at the next of those
// points; `drain` makes that point come after them.
//
// Every member may be called from any thread; lines never interleave.
#ifndef KIVORQUARN_TOOLS_QUARN_HOST_OUTPUT_H_
#define KIVORQUARN_TOOLS_QUARN_HOST_OUTPUT_H_

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace quarnhost {

class Output {
 public:
  // `messages_path`: the file for KIVOR_NET_OUT; `out`: where the lines go
  // (standard output; not owned).
  Output(std::string messages_path, std::FILE* out);
  // Removes the messages file.
  ~Output();

  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  const std::string& messages_path() const { return m_path; }
  // Creates the messages file empty; false when it cannot.
  bool Open();

  // Copies the complete lines written to the messages file since the last
  // copy. A line still being written waits for the next call.
  void RelayMessages();
  // {"command":NAME,"result":N}
  void CommandResult(const char* name, int result);
  // {"command":"running","quarn":Q,"waf":W}
  void RunningResult(bool quarn, bool waf);
  // {"error_code":TEXT}, TEXT escaped as a JSON string.
  void ErrorCode(const std::string& text);

  // The table of --summary: messages by type, rule hits by rule id, error
  // codes, each sorted by name.
  void WriteSummary(std::FILE* out);

 private:
  void RelayLocked();                                // m_mu held
  void WriteLocked(const std::string& line);         // m_mu held; adds the LF
  void CountMessageLocked(const std::string& line);  // m_mu held

  const std::string m_path;
  std::FILE* const m_out;
  std::mutex m_mu;
  long long m_offset = 0;                   // guarded by m_mu
  std::map<std::string, int> m_types;       // guarded by m_mu
  std::map<std::string, int> m_hits;        // guarded by m_mu
  std::map<std::string, int> m_errorCodes;  // guarded by m_mu
};

}  // namespace quarnhost

#endif  // KIVORQUARN_TOOLS_QUARN_HOST_OUTPUT_H_
