// The simulated engine: what each entry point does to the engine's state,
// and the control a test has over it (see quarn_sim.h).
//
// All state sits under one mutex; events go out through the EventPump, so
// no callback runs with that mutex held and a callback may call the entry
// points. Every entry call is logged, with the bytes handed over, before
// anything else, so a forced result changes the answer but not the log.
//
// A rule text is held once, shared by the call log and the rule set read
// from it. The log keeps the bytes of its most recent calls only (see
// kCallDataBudget), so that pushes of large rule sets do not pile up.
#ifndef KIVORQUARN_SIM_ENGINE_H_
#define KIVORQUARN_SIM_ENGINE_H_

#include <stddef.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventPump.h"
#include "RuleText.h"
#include "Traffic.h"
#include "quarn_user.h"

namespace quarnsim {

// The engine's module ids and answers.
constexpr int kMasterModule = 2;  // "quarn"
constexpr int kWafModule = 4;     // "quarnwaf"
constexpr int kOk = 0;
constexpr int kExists = -2;
constexpr int kNotInstalled = -3;
constexpr int kNoDriverFile = -5;
constexpr int kInvalid = -22;

// The call log keeps the bytes handed over by its calls up to this many in
// all; older calls' bytes are let go first. The newest call's are always
// kept, whatever their size.
constexpr size_t kCallDataBudget = 1 << 20;

class Engine {
 public:
  Engine();
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The entry points, one each.
  int KmodIsInstall(const char* name);
  int InitDefenseMod(const char* driver_path, int module,
                     quarn_event_callback callback);
  int UninitDefenseMod(int module);
  int HandleModuleStatus(int module, int op);
  int StartDefenseEngine();
  int StopDefenseEngine();
  int SetQuarnTimeout(int timeout);
  int GetQuarnTimeout();
  int GetGuestmodList();
  int TickOffEngine();
  int LoadRule(int module, const rule_base* rule);
  int FreeRule(int module, int rule_type);
  int ProtectPorts(const void* record);
  int IsEngineDead();

  // Control.
  void Reset();
  void ForceResult(const std::string& entry, int result);
  void ClearForced(const char* entry);  // null: all
  int CallCount();
  void ClearCalls();
  // False when there is no call `index`.
  bool CallText(int index, std::string* text);
  // kCallDataKept, kCallDataDropped (the log let the bytes go) or
  // kNoSuchCall.
  enum CallDataResult { kCallDataKept, kCallDataDropped, kNoSuchCall };
  CallDataResult CallData(int index, std::string* data);
  quarn_event_callback Callback();
  bool IsInstalled(int module);
  void SetInstalled(int module, bool installed);
  bool IsStarted();
  bool IsEnabled(int module);
  int Timeout();
  void Kill();

  // Events for the stored callback: a ticket, or -1 when there is none.
  // Built records get the ticket as their sequence number; raw ones are
  // delivered as they are. Emit, Inject and Inspect first wait while the
  // queue is full (EventPump::WaitForRoom): a caller that queues events
  // faster than they are delivered, as a long script's traffic does, waits
  // for the engine's thread instead of piling them up.
  int Emit(const std::vector<unsigned char>& record);
  int Inject(const void* record, size_t size);
  int Drain();
  void HoldEvents(bool hold) { m_events.Hold(hold); }
  int EventResult(int ticket);
  unsigned long EventThread() const { return m_events.ThreadOsId(); }

  // Inspects each request in order and queues one rule hit for each that a
  // rule matches; answers the number of hits queued. A request is inspected
  // only while the engine runs and the WAF module is installed and switched
  // on, and only when its destination port is protected: the custom rules
  // (type 1) are tried first, then the default rules (type 0), each in text
  // order, and the first rule that matches gives the hit.
  int Inspect(const std::vector<Request>& requests);

 private:
  struct Module {
    bool installed = false;
    bool enabled = false;
  };
  struct Call {
    std::string text;
    std::shared_ptr<const std::string> data;  // null: none, or let go
    bool dropped = false;
  };

  static bool IsModuleId(int module);
  Module& ModuleFor(int module);  // module: a known id

  // Logs the call; true (and *forced set) when `entry` answers a forced
  // result. m_mu held.
  bool Enter(const char* entry, const std::string& text,
             std::shared_ptr<const std::string> data, int* forced);
  // Lets the oldest calls' bytes go while the log holds more than its
  // budget. m_mu held.
  void TrimCallDataLocked();
  bool Runs() const;  // started and not killed; m_mu held
  // Queues a log line for the stored callback, if any. m_mu held.
  void EmitLogLocked(const std::string& text);
  int PostLocked(const void* record, size_t size, bool stamp);
  // The rule that gives `request` its hit, or null. m_mu held.
  const Rule* MatchLocked(const Request& request) const;

  std::mutex m_mu;
  Module m_master;
  Module m_waf;
  bool m_started = false;
  bool m_killed = false;
  int m_timeout = 0;
  quarn_event_callback m_callback = nullptr;
  std::map<int, RuleSet> m_rules;  // WAF rule sets by rule type
  std::vector<unsigned short> m_ports;
  std::vector<Call> m_calls;
  size_t m_call_data_bytes = 0;  // held by m_calls
  size_t m_oldest_data = 0;      // no call before it holds bytes
  std::map<std::string, int> m_forced;

  // Declared last: destroyed first, so delivery has stopped before the
  // state goes.
  EventPump m_events;
};

// The library's one engine, alive from the library's load to its unload.
Engine& TheEngine();

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_ENGINE_H_
