// The manager object: construction, the engine library checks and the
// error-code registration.
#include "kivorQuarn/QuarnMgr.h"

#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/ModuleLifetime.h"
#include "manager/Singletons.h"
#include "manager/TimerIds.h"

CQuarnMgr::CQuarnMgr()
    : m_bStarted(false),
      m_nRuleTimerId(0),
      m_nStatusTimerId(0),
      m_nFlushTimerId(0) {
  // In this order, and only those that do not exist yet: a host may have
  // made its own binding first, which is then used.
  if (CSingleton<CQuarnApiWrapper>::GetInstance() == nullptr) {
    CSingleton<CQuarnApiWrapper>::NewInstance();
  }
  if (CSingleton<CWafRule>::GetInstance() == nullptr)
    CSingleton<CWafRule>::NewInstance();
  if (CSingleton<CQuarnCallback>::GetInstance() == nullptr) {
    CSingleton<CQuarnCallback>::NewInstance();
  }
  if (CSingleton<CQuarnConfig>::GetInstance() == nullptr) {
    CSingleton<CQuarnConfig>::NewInstance();
  }
  if (CSingleton<CQuarnInstaller>::GetInstance() == nullptr) {
    // Every later module installation hands the engine this callback.
    CSingleton<CQuarnInstaller>::NewInstance()->SetCallback(&OnEngineEvent);
  }
  BoundaryTestPoint("CQuarnMgr::GetInstance");
}

// Runs when the library goes: with the process, or unloaded by the host.
// Neither stops the engine nor removes modules or singletons, but nothing
// may run the module's code afterwards: the timers are stopped (a tick that
// runs is waited for) while the members they use still exist, the engine's
// events are shut out, and, unless the process ends, the engine's library,
// which holds the module's callback and calls it on its own thread, is let
// go.
CQuarnMgr::~CQuarnMgr() {
  int timers[3];
  {
    kvr::CMutexLockUtil guard(&TimerIdMutex());
    timers[0] = m_nRuleTimerId;
    timers[1] = m_nStatusTimerId;
    timers[2] = m_nFlushTimerId;
    m_nRuleTimerId = m_nStatusTimerId = m_nFlushTimerId = 0;
  }
  for (int id : timers) {
    if (id != 0) killTimer(id);
  }
  CloseEngineEvents();
  if (ProcessIsEnding()) return;
  CQuarnApiWrapper* engine = CSingleton<CQuarnApiWrapper>::GetInstance();
  if (engine != nullptr && engine->IsLoaded()) engine->Release();
}

CQuarnMgr* CQuarnMgr::Instance() {
  // A constructor that throws leaves it unmade: the next call tries again.
  static CQuarnMgr sInst;
  return &sInst;
}

CQuarnMgr* CQuarnMgr::GetInstance() {
  static CBoundary boundary("CQuarnMgr::GetInstance failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, static_cast<CQuarnMgr*>(nullptr),
                     [] { return Instance(); });
}

void CQuarnMgr::SetErrorCodeReportFunction(bool (*fn)(const std::string&)) {
  SetErrorCodeCallback(fn);
}

bool CQuarnMgr::IsLoadSuccess() {
  CQuarnApiWrapper* engine = Engine();
  if (engine->IsLoaded()) return true;
  if (engine->LoadQuarn()) return true;  // loaded on demand
  ReportErrorCode("load quarn error");
  return false;
}

bool CQuarnMgr::IsEngineRunning() {
  return IsLoadSuccess() && Engine()->is_engine_dead() == 0;
}
