// SimEngine: a test's handle on the simulated engine library.
//
// It loads <ModuleAppDir()>/quarn/quarn-user.dll, the file the
// module loads, so both get the same instance of the library: what the
// module does to the engine can be read back here, and the engine can be
// steered (forced results, a dead engine, events) behind the module's back.
// See sim/quarn_sim.h for what each call does.
#ifndef KIVORQUARN_TESTS_SUPPORT_SIMENGINE_H_
#define KIVORQUARN_TESTS_SUPPORT_SIMENGINE_H_

#include <string>
#include <vector>

namespace kqtest {

class SimEngine {
 public:
  // Loads the library (taking a reference of its own) and resolves the
  // control functions; see ok().
  SimEngine();
  // Releases the reference: the library unloads if nobody else holds it.
  ~SimEngine();

  SimEngine(const SimEngine&) = delete;
  SimEngine& operator=(const SimEngine&) = delete;

  // Whether the library loaded and every control function resolved. When
  // not, every method answers as an empty engine would, without a call.
  bool ok() const { return m_ok; }
  const std::string& path() const { return m_path; }

  // Whether the library file at `path` is loaded in this process; loads
  // nothing.
  static bool IsLoaded(const std::string& path);
  // Any exported name of the loaded library, or null: the way the module
  // resolves the engine's entry points.
  void* Symbol(const char* name) const;

  void Reset();
  void Force(const std::string& entry, int result);
  void ClearForced(const char* entry);  // null: all entries

  // The call log: one text per entry call, and the bytes handed over.
  std::vector<std::string> Calls() const;
  std::string CallData(int index) const;
  void ClearCalls();  // the log only; the engine's state stays
  void* Callback() const;

  bool IsInstalled(int module) const;
  void SetInstalled(int module, bool installed);
  bool IsStarted() const;
  bool IsEnabled(int module) const;
  int Timeout() const;
  void Kill();

  // Events; each answers its ticket, or -1 when no callback is stored.
  int Inject(const std::vector<unsigned char>& record);
  int Inject(const void* record, int size);
  int EmitLog(const std::string& text);
  // Addresses and ports in host order.
  int EmitRuleHit(unsigned int sip, unsigned int dip, unsigned short sport,
                  unsigned short dport, unsigned int action,
                  const std::string& rule_id, const std::string& payload);
  int EmitDiagnostic(const std::vector<int>& counters);
  // Waits until every queued event is delivered; answers the number
  // delivered since the last Reset.
  int Drain();
  // Holds back (true) or lets go (false) the delivery of events.
  void HoldEvents(bool hold);
  int EventResult(int ticket) const;  // -1000 until delivered

  // Has the engine inspect the requests of a traffic text; answers the
  // number of rule hits queued, or -1 for a text that holds a line that is
  // no request (*line and *error, when given, tell which and why; 0 and ""
  // otherwise).
  int Traffic(const std::string& text, int* line = nullptr,
              std::string* error = nullptr);

 private:
  struct Api;

  void* m_handle;
  Api* m_api;
  bool m_ok;
  std::string m_path;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SUPPORT_SIMENGINE_H_
