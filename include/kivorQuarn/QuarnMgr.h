// CQuarnMgr: the module's central object and the host's entry for
// everything that concerns the engine. A process-wide singleton; its
// constructor creates the module's other singletons and hands the engine
// callback to the installer.
#ifndef KIVORQUARN_QUARNMGR_H_
#define KIVORQUARN_QUARNMGR_H_

#include <list>
#include <string>

#include "kivorQuarn/Export.h"
#include "kivorQuarn/ThreadAnnotations.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "rapidjson/document.h"

// Threads: every public member may be called on any host thread, also on
// several at once; each one that touches the engine holds the manager's
// mutex for its whole run, so they never overlap one another. The timer
// ticks run on the agent's timer thread without that mutex, so that a host
// member that holds it for long holds up no timer of the agent. The host's
// error-code function, the engine library and the agent's network library
// are called on the calling thread, by the host members with that mutex
// held. Nothing throws: every result is a return
// value, a log line or an error-code report.
//
// Internal failures: a member that fails inside the module (no memory, say)
// answers the failure result given with it below ("on an internal
// failure") and logs "CQuarnMgr::MEMBER failed: KIND" at level 3, KIND
// being "out of memory", "a length error", "an error" or "an unknown
// exception"; each kind once per member per process. The locks it held are
// free again, and what it did before the failure stays done, as for its
// other failures.
//
// Module ids: 2 the master module ("quarn"), 4 the WAF module ("quarnwaf").
// "Unsupported platform" below means any Windows but an NT 6.x release
// (and every system that is no Windows).
class QUARN_API CQuarnMgr : public kvr::CTimerEvent {
 public:
  // The one manager: built on the first call (exactly once, also when two
  // threads make that call together), lives until the process ends or the
  // host unloads the library (which, once the module has installed an
  // engine module or started its timers, keeps itself loaded to the
  // process's end). The first call creates the module's other
  // singletons (a CQuarnApiWrapper the host made first is used); it loads no
  // engine library. Takes no lock of the manager. On an internal failure:
  // null, and the next call tries again (the singletons made so far are
  // kept and used).
  static CQuarnMgr* GetInstance();

  // The manager is never copied; its mutex cannot be.
  CQuarnMgr(const CQuarnMgr&) = delete;
  CQuarnMgr& operator=(const CQuarnMgr&) = delete;

  // Starts the three timers on the agent's timer threads: the WAF rule pull
  // every CKivorConfig::WafRuleRefreshInMinute() minutes, the status sample
  // every 30 minutes, the flush of buffered rule hits every 20 minutes. A
  // timer already started is not started again, so later calls do nothing.
  // On an unsupported platform nothing is started. The timers run until
  // the manager goes; StopQuarn leaves them running. On an internal failure
  // the timers started so far run; a later call starts the others.
  void StartTimers();

  // Stores the settings of a pushed configuration document, `value` (the
  // object {"quarn":{"enable_quarn":T,"waf":{"enable_waf":T,"rp_waf":T,
  // "waf_packet_count":T,"diagnostic":T}}}, every setting a JSON string).
  // Starts, stops and switches nothing (OnConfig applies the engine switch).
  // A member that is missing or malformed keeps its setting; nothing is
  // logged. Nothing at all on an unsupported platform. `doc` is not read.
  // Takes the settings lock only, not the manager's mutex. On an internal
  // failure the settings stored so far stay.
  void OnPushConfig(const rapidjson::Document& doc,
                    const rapidjson::Value& value);

  // Starts the engine: installs the master module (on the first start of
  // the process after removing modules 3, 4 and 2 left by an earlier run),
  // starts the engine, samples its status (a "T_MSG_QUARN_STATUS" message
  // when due), installs the WAF module and switches it as the settings say
  // (pulling the WAF rules when it goes on). Answers:
  //   1  started, now or by an earlier call (then without any engine call);
  //      also when only the WAF module failed to install
  //   3  the platform is not supported
  //   0  any other failure: the engine switch is off in the settings, the
  //      engine library cannot be loaded ("load quarn error" reported), the
  //      master module does not install, or the engine does not start
  //      ("start quarn engine error: CODE" reported). Nothing is undone.
  //      Also on an internal failure before the engine has started.
  // Once the engine has started the answer is 1, also when a step after it
  // (the status sample, the WAF module's install and switch) fails inside
  // the module: that step is logged as an internal failure and the next
  // one still runs; the manager counts the engine as started (a later call
  // answers 1, and StopQuarn stops it).
  int StartQuarn() KQ_EXCLUDES(m_mutex);
  // Stops the engine (also one this process did not start), removes modules
  // 3, 4 and 2 and sends the status false. True when stopped. On an
  // unsupported platform: true at once, without any engine call. False when
  // the engine library cannot be loaded or the engine refuses to stop; the
  // modules then stay installed. False on an internal failure; once the
  // engine has stopped, the manager counts it as stopped then.
  bool StopQuarn() KQ_EXCLUDES(m_mutex);
  // Installs module 2 or 4 with the module's event callback unless the
  // engine has it already (then true at once). True when installed now.
  // False on an unsupported platform, while the engine switch of the
  // settings or the agent's local switch is off, for any other module id,
  // when the engine library cannot be loaded, when this Windows has no
  // driver build, and when the engine refuses ("install quarn error: CODE"
  // reported; -2, the module exists already, is only logged), and on an
  // internal failure.
  bool InstallQuarnModule(int module) KQ_EXCLUDES(m_mutex);
  // UninstallQuarn(3), (4) and (2), always all three, results ignored. An
  // internal failure ends it; the removals done by then stay done.
  void UnInstallAllModules() KQ_EXCLUDES(m_mutex);
  // Removes module 2 or 4 if the engine has it. True when it is not
  // installed afterwards; true on an unsupported platform (no engine call).
  // False for any other module id (3 included), when the engine library
  // cannot be loaded, when the engine refuses ("uninstall quarn ID before
  // uninstall error: CODE" reported), and on an internal failure.
  bool UninstallQuarn(int module) KQ_EXCLUDES(m_mutex);

  // Clears rule set `type` (1 custom, 0 default) of `module`. True on
  // success with `result` "success"; otherwise false with `result` "clear
  // rule os is not support", "quarn not started, clear rule fail." or
  // "clear rule fail: CODE", and that text logged. `result` is replaced in
  // every case: on an internal failure it is the failure's log text
  // ("CQuarnMgr::OnClearRule failed: KIND", empty when even that cannot be
  // made). This and OnUpdateRule load the engine library on demand ("load
  // quarn error" reported when it cannot).
  bool OnClearRule(int module, int type, std::string& result)
      KQ_EXCLUDES(m_mutex);
  // Hands the engine the rule text `text` of `len` bytes as rule set
  // `type` of `module`; the engine copies it during the call. True with
  // `result` "success"; otherwise false with "load rule os is not
  // support", "quarn not started, update rule fail." or "set rule to engine
  // fail: CODE". `result` is replaced in every case (on an internal failure
  // as OnClearRule's is).
  bool OnUpdateRule(int module, int type, const char* text, int len,
                    std::string& result) KQ_EXCLUDES(m_mutex);
  // Replaces the engine's list of protected ports with `ports`, in order,
  // each as its low 16 bits (an empty list is handed over too). True on
  // success with `result` untouched; false with `result` "set waf protect
  // ports error:CODE", the same text reported as an error code (also while
  // the engine library is not loaded). No platform check of its own. On an
  // internal failure: false with `result` as OnClearRule's (not reported).
  bool OnUpdateWafProtectPort(const std::list<unsigned int>& ports,
                              std::string& result) KQ_EXCLUDES(m_mutex);

  // Registers the host's error-code function (null: none); replaces an
  // earlier one. Every report is first logged (level 4) and then handed to
  // the function whole, on the thread of the failing operation: a host
  // thread, the timer thread (a rule pull's "load quarn error") or, for the
  // rule push, the thread that called OnPushWafRule. Safe at any time;
  // cannot fail.
  void SetErrorCodeReportFunction(bool (*fn)(const std::string&));

  // Applies the stored engine switch. `nResult`:
  //   3          the platform is not supported (nothing else happens)
  //   1          the switch is off: the engine was stopped (whatever
  //              StopQuarn answered)
  //   StartQuarn's answer (1, 3 or 0)
  //              the switch is on and `bStart`: 1 at once when started
  //              before, else the start's answer
  //   unchanged  the switch is on and `bStart` is false
  //   0          an internal failure (what was done by then stays done)
  // Then, on a running engine, the WAF switch of the settings is sent to the
  // engine again (and the WAF rules pulled when it goes on). A pull that
  // fails inside the module is logged as "CWafRule::PullWafRule failed: KIND"
  // and changes no answer, here or in StartQuarn.
  void OnConfig(bool bStart, int& nResult) KQ_EXCLUDES(m_mutex);
  // Whether the master module (IsQuarnRunning) or the WAF module
  // (IsWafRunning) is alive: the engine answers exactly 1 for it. False
  // while the engine library is not loaded and on an internal failure;
  // these never load it.
  bool IsQuarnRunning() KQ_EXCLUDES(m_mutex);
  bool IsWafRunning() KQ_EXCLUDES(m_mutex);

 protected:
  // Called by the utility library on its timer thread, once per period of
  // one of the timers of StartTimers; never by the host. Takes no lock of the
  // manager's. A tick that fails inside the module is dropped and logged
  // "timer tick dropped: KIND" at level 2 (a length error as "an error"),
  // once per kind per process. Once the manager's end has begun, a tick does
  // nothing.
  virtual void timeEvent(int id) KQ_EXCLUDES(m_mutex);

 private:
  friend class CQuarnMgrTestPeer;
  // The rule push reaches the manager through the unguarded forms below.
  friend class CWafRule;

  CQuarnMgr();
  ~CQuarnMgr();

  // The module's own ways in, without the boundary of the host's members:
  // an exception goes on to the host's member that called them, which
  // knows what to answer (a rule push still replies to the server).
  static CQuarnMgr* Instance();
  bool UpdateRule(int module, int type, const char* text, int len,
                  std::string& result) KQ_EXCLUDES(m_mutex);
  bool ClearRule(int module, int type, std::string& result)
      KQ_EXCLUDES(m_mutex);
  bool UpdateWafProtectPort(const std::list<unsigned int>& ports,
                            std::string& result) KQ_EXCLUDES(m_mutex);

  void OnPushQuarnGlobalCfg(const rapidjson::Value& quarn);
  void OnPushWafCfg(const rapidjson::Value& waf);

  // The host's operations for a caller that holds the manager's mutex: the
  // mutex is re-entrant, but each path takes it once, so that the analysis
  // (which knows no re-entrant locks) can follow every path.
  int StartQuarnLocked() KQ_REQUIRES(m_mutex);
  bool StopQuarnLocked() KQ_REQUIRES(m_mutex);
  bool InstallQuarnModuleLocked(int module) KQ_REQUIRES(m_mutex);
  void UnInstallAllModulesLocked() KQ_REQUIRES(m_mutex);
  bool UninstallQuarnLocked(int module) KQ_REQUIRES(m_mutex);

  bool StartSubModules() KQ_REQUIRES(m_mutex);
  bool StartEngine() KQ_REQUIRES(m_mutex);
  bool StopEngine() KQ_REQUIRES(m_mutex);
  bool SetWafPortToEngine(const std::list<unsigned int>& ports,
                          std::string& result) KQ_REQUIRES(m_mutex);
  bool IsLoadSuccess() KQ_REQUIRES(m_mutex);
  bool ModuleEnable(int module, bool enable) KQ_REQUIRES(m_mutex);
  bool SetWafEnable(bool enable) KQ_REQUIRES(m_mutex);
  bool SetQuarnEnable(bool enable) KQ_REQUIRES(m_mutex);
  // On a host thread inside the start (the manager's mutex held) and on the
  // timer thread (without it); the status report orders the two.
  void UpdateStatus();
  bool IsEngineRunning() KQ_REQUIRES(m_mutex);

  bool m_bStarted KQ_GUARDED_BY(m_mutex);
  // The manager's; first in the lock order (docs/design.md).
  kvr::CMutexUtil m_mutex;
  // Guarded by the timer-id lock (manager/TimerIds.h), which this header
  // cannot name for the analysis.
  int m_nRuleTimerId;
  int m_nStatusTimerId;
  int m_nFlushTimerId;
};

#endif  // KIVORQUARN_QUARNMGR_H_
