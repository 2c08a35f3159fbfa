// The manager object: construction, the engine library checks and the
// error-code registration.
#include "kivorQuarn/QuarnMgr.h"

#include <chrono>

#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/Log.h"
#include "common/ModuleLifetime.h"
#include "events/EngineEventGate.h"
#include "manager/Singletons.h"
#include "manager/Ticks.h"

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

// Runs when the library goes: with the process, or unloaded by the host
// (which a module that has handed out its callback or started its timers
// no longer is: common/ModuleLifetime.h). Neither stops the engine nor
// removes modules or singletons, but nothing may run the manager's code
// afterwards. The ticks are shut out first: the agent's timer base stops
// the timers only after this body and the members are gone, and need not
// wait for a tick that runs; a tick inside is waited for, while the members
// it uses still exist. Then the engine's events. Unless the process ends,
// the engine's library, which holds the module's callback and calls it on
// its own thread, is let go, but only when nothing was left inside: a tick
// or an event still inside may be in the engine's code or return to it.
CQuarnMgr::~CQuarnMgr() {
  if (ProcessIsEnding()) {
    // The other threads are gone: nothing to wait for.
    ManagerTickGate().Shut();
    ShutEngineEvents();
    return;
  }
  const bool ticksLeft = ManagerTickGate().Close(kTickCloseWaitLimit);
  if (!ticksLeft) {
    try {
      QUARN_LOG(2, "module end: %d timer tick(s) still running after %d s",
                ManagerTickGate().Inside(),
                static_cast<int>(kTickCloseWaitLimit.count()));
    } catch (...) {
      // The end goes on without the record.
    }
  }
  const bool eventsLeft = CloseEngineEvents();
  CQuarnApiWrapper* engine = CSingleton<CQuarnApiWrapper>::GetInstance();
  if (engine == nullptr || !engine->IsLoaded()) return;
  if (!ticksLeft || !eventsLeft) {
    try {
      QUARN_LOG(2, "module end: the engine library stays loaded");
    } catch (...) {
      // The end goes on without the record.
    }
    return;
  }
  engine->Release();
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
