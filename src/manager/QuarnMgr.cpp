#include "manager/QuarnMgr.h"

#include "events/ErrorCode.h"

CQuarnMgr::CQuarnMgr() {}

CQuarnMgr::~CQuarnMgr() {}

CQuarnMgr* CQuarnMgr::GetInstance() {
  static CQuarnMgr sInst;
  return &sInst;
}

void CQuarnMgr::SetErrorCodeReportFunction(bool (*fn)(const std::string&)) {
  SetErrorCodeCallback(fn);
}
