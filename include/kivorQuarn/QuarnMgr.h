// CQuarnMgr: the module's central object and the host's entry for
// everything that concerns the engine. A process-wide singleton; its
// constructor creates the module's other singletons and hands the engine
// callback to the installer.
//
// The module's lock order, the one list of it (every other lock's header
// points here). A thread takes a lock only while it holds none that comes
// later in the list; most are taken alone.
//
//   1. the manager's mutex, CQuarnMgr::m_mutex (re-entrant): every host
//      operation on the engine; the rule and status ticks, their sends
//      included.
//   2. the installer's mutex, CQuarnInstaller::m_mutex
//      (engine/QuarnInstaller.h): taken inside 1.
//   3. the status lock, StatusMutex() (manager/StatusBook.h): after 1; holds
//      only the network library's send.
//   4. the timer-id lock, TimerIdMutex() (manager/TimerIds.h): alone; holds
//      only calls of the agent's libraries (timers, configuration).
//   5. the hit buffer's mutex, CQuarnCallback::m_mutex
//      (events/QuarnCallback.h): alone; holds the send of a full batch.
//   6. the diagnostic lock, DiagnosticMutex() (events/QuarnCallback.cpp):
//      alone; never held while a report is sent.
//   7. the settings lock, CQuarnConfig::m_rwLock (settings/QuarnConfig.h):
//      innermost, held only inside one accessor.
//
// Below them come only the locks of the agent's libraries and the engine's.
// The engine library and the host's error-code function are called under 1
// (and 2), the network library under 1, 3 or 5: none of them may wait for
// another thread that calls into the module. killTimer waits for a running
// tick, which takes several of these locks: it is called holding none.
#ifndef KIVORQUARN_QUARNMGR_H_
#define KIVORQUARN_QUARNMGR_H_

#include <list>
#include <string>

#include "kivorQuarn/Export.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "rapidjson/document.h"

class QUARN_API CQuarnMgr : public kvr::CTimerEvent {
 public:
  // The one manager; built on the first call (also when two threads make it
  // together). Takes no lock of the manager.
  static CQuarnMgr* GetInstance();

  // The manager is never copied; its mutex cannot be.
  CQuarnMgr(const CQuarnMgr&) = delete;
  CQuarnMgr& operator=(const CQuarnMgr&) = delete;

  // Starts the rule pull, status and hit flush timers once; nothing on an
  // unsupported platform.
  void StartTimers();
  // Stores the settings of a pushed configuration document; starts, stops
  // and switches nothing. The document argument is not read.
  void OnPushConfig(const rapidjson::Document& doc, const rapidjson::Value& value);

  // 1 started (now or before), 3 platform not supported, 0 any other failure.
  int StartQuarn();
  bool StopQuarn();
  bool InstallQuarnModule(int module);
  // Removes modules 3, 4 and 2, always all three.
  void UnInstallAllModules();
  bool UninstallQuarn(int module);

  // Engine rule and port operations. Each leaves "success" or an error text
  // in `result`; the port update leaves it untouched on success.
  bool OnClearRule(int module, int type, std::string& result);
  bool OnUpdateRule(int module, int type, const char* text, int len,
                    std::string& result);
  bool OnUpdateWafProtectPort(const std::list<unsigned int>& ports,
                              std::string& result);

  // Registers the host's error-code function (null: none).
  void SetErrorCodeReportFunction(bool (*fn)(const std::string&));

  // Applies the stored engine switch: starts (bStart) or stops the engine,
  // then re-applies the WAF switch on a running engine.
  void OnConfig(bool bStart, int& nResult);
  bool IsQuarnRunning();
  bool IsWafRunning();

 protected:
  // Called by the utility library on its timer thread, once per period.
  virtual void timeEvent(int id);

 private:
  friend class CQuarnMgrTestPeer;

  CQuarnMgr();
  ~CQuarnMgr();

  void OnPushQuarnGlobalCfg(const rapidjson::Value& quarn);
  void OnPushWafCfg(const rapidjson::Value& waf);
  bool StartSubModules();
  bool StartEngine();
  bool StopEngine();
  bool SetWafPortToEngine(const std::list<unsigned int>& ports,
                          std::string& result);
  bool IsLoadSuccess();
  bool ModuleEnable(int module, bool enable);
  bool SetWafEnable(bool enable);
  bool SetQuarnEnable(bool enable);
  void UpdateStatus();
  bool IsEngineRunning();

  bool m_bStarted;
  kvr::CMutexUtil m_mutex;  // the manager's; first in the lock order
  int m_nRuleTimerId;
  int m_nStatusTimerId;
  int m_nFlushTimerId;
};

#endif  // KIVORQUARN_QUARNMGR_H_
