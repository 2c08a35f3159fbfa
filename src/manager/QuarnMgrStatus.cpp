// Module switches, module queries and the engine's status report.
#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ModuleIds.h"
#include "kivorQuarn/QuarnMgr.h"
#include "manager/ManagerLock.h"
#include "manager/Singletons.h"
#include "manager/StatusBook.h"

namespace {

// Only exactly 1 means alive; the library is not loaded here on demand.
bool ModuleAlive(int module) {
  return Engine()->IsLoaded() && Engine()->is_mod_alive(module) == 1;
}

// The sample, the decision and the send are one step under the status lock
// (see manager/StatusBook.h): a stop's message cannot come between them.
bool SampleLiveness() {
  const bool alive = Engine()->is_engine_dead() == 0;
  if (!alive) Engine()->tick_off_engine();
  return alive;
}

}  // namespace

bool CQuarnMgr::ModuleEnable(int module, bool enable) {
  if (!IsEngineRunning()) return false;
  if (enable) {
    const int code = Engine()->enabled_defense_engine(module);
    if (code != 0) {
      QUARN_LOG(2, "enable %d error: %d", module, code);
      return false;
    }
  } else {
    const int code = Engine()->disabled_defense_engine(module);
    if (code != 0) {
      QUARN_LOG(2, "disable %d error: %d", module, code);
      return false;
    }
  }
  return true;
}

bool CQuarnMgr::SetWafEnable(bool enable) {
  QUARN_LOG(4, "try enable waf:%d", enable ? 1 : 0);
  const bool switched = ModuleEnable(kWafModule, enable);
  // The pull only asks the server for rules, which come, if at all, as a
  // push later; its result is not used. So its failure inside the module
  // ends here, as the pull's own boundary would end it: the switch stands,
  // and so does the answer of the start or configuration that asked for it.
  static CBoundary pullBoundary("CWafRule::PullWafRule failed", 3, __FILE__,
                                __LINE__);
  if (enable && switched) {
    RunGuarded(pullBoundary, [] {
      BoundaryTestPoint("CWafRule::PullWafRule switch");
      WafRule()->SendPullRequest();
    });
  }
  return switched;
}

bool CQuarnMgr::SetQuarnEnable(bool enable) {
  QUARN_LOG(4, "try enable master:%d", enable ? 1 : 0);
  return ModuleEnable(kMasterModule, enable);
}

void CQuarnMgr::UpdateStatus() {
  bool alive = false;
  if (SampleStatusAndSendIfDue(&SampleLiveness, &alive)) {
    QUARN_LOG(4, "quarn is alive: %s", alive ? "true" : "false");
  }
}

bool CQuarnMgr::IsQuarnRunning() {
  static CBoundary boundary("CQuarnMgr::IsQuarnRunning failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, false, [this] {
    ManagerLock guard(&m_mutex);
    BoundaryTestPoint("CQuarnMgr::IsQuarnRunning");
    return ModuleAlive(kMasterModule);
  });
}

bool CQuarnMgr::IsWafRunning() {
  static CBoundary boundary("CQuarnMgr::IsWafRunning failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, false, [this] {
    ManagerLock guard(&m_mutex);
    BoundaryTestPoint("CQuarnMgr::IsWafRunning");
    return ModuleAlive(kWafModule);
  });
}
