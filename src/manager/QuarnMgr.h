// CQuarnMgr: the module's central object and the host's entry for
// everything that concerns the engine. A process-wide singleton.
#ifndef KIVORQUARN_MANAGER_QUARNMGR_H_
#define KIVORQUARN_MANAGER_QUARNMGR_H_

#include <string>

#include "common/Export.h"

class QUARN_API CQuarnMgr {
 public:
  // The one manager; built on the first call, also when two threads make it
  // together.
  static CQuarnMgr* GetInstance();

  // Registers the host's error-code function (null: none). Failures that
  // the host wants as error codes reach it as text through this function.
  void SetErrorCodeReportFunction(bool (*fn)(const std::string&));

 private:
  CQuarnMgr();
  ~CQuarnMgr();
  CQuarnMgr(const CQuarnMgr&) = delete;
  CQuarnMgr& operator=(const CQuarnMgr&) = delete;
};

#endif  // KIVORQUARN_MANAGER_QUARNMGR_H_
