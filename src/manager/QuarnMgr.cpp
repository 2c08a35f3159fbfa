// The manager object: construction, the engine library checks and the
// error-code registration.
#include "manager/QuarnMgr.h"

#include "events/ErrorCode.h"
#include "manager/Singletons.h"

CQuarnMgr::CQuarnMgr()
    : m_bStarted(false), m_nRuleTimerId(0), m_nStatusTimerId(0), m_nFlushTimerId(0) {
  // In this order, and only those that do not exist yet: a host may have
  // made its own binding first, which is then used.
  if (CSingleton<CQuarnApiWrapper>::GetInstance() == nullptr) {
    CSingleton<CQuarnApiWrapper>::NewInstance();
  }
  if (CSingleton<CWafRule>::GetInstance() == nullptr) CSingleton<CWafRule>::NewInstance();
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
}

// Neither stops the engine nor removes modules or singletons.
CQuarnMgr::~CQuarnMgr() {}

CQuarnMgr* CQuarnMgr::GetInstance() {
  static CQuarnMgr sInst;
  return &sInst;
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
