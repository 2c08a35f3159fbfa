// The manager object: construction, the engine library checks and the
// error-code registration.
#include "kivorQuarn/QuarnMgr.h"

#include <chrono>

#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/ModuleLifetime.h"
#include "events/EngineEventGate.h"
#include "manager/Singletons.h"
#include "manager/TickGate.h"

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

namespace {

// How long the manager's end waits for a tick that runs: long enough for any
// tick that is not stuck, short enough that a stuck one (a hung engine or
// network call) cannot hang the process's end.
const auto kTickCloseWaitLimit = std::chrono::seconds(5);

}  // namespace

// Runs when the library goes: with the process, or unloaded by the host.
// Neither stops the engine nor removes modules or singletons, but nothing
// may run the module's code afterwards. The agent's timer base stops the
// timers only after this body and the members are gone: its ticks are shut
// out first (a tick that runs is waited for, while the members it uses
// still exist), then the engine's events, and, unless the process ends, the
// engine's library, which holds the module's callback and calls it on its
// own thread, is let go.
CQuarnMgr::~CQuarnMgr() {
  if (ProcessIsEnding()) {
    ManagerTickGate().Shut();  // the timer thread is gone: nothing to wait for
  } else {
    ManagerTickGate().Close(kTickCloseWaitLimit);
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
