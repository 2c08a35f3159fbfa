// Faults in the lock order that clang's thread-safety analysis must find:
// each function takes the manager's mutex while it holds a lock that comes
// after it (docs/design.md, "Lock order"). scripts/thread-safety.sh
// compiles this file alone and fails unless the analysis reports both, so a
// guard of the manager's mutex that no longer gives the analysis the
// mutex's name, or a lock that loses its place after it, is noticed.
// Never built into anything.
#include "engine/QuarnInstaller.h"
#include "manager/ManagerLock.h"
#include "settings/QuarnConfig.h"

class CQuarnInstallerTestPeer {
 public:
  static void ManagerMutexInsideInstallerMutex(CQuarnInstaller& installer,
                                               kvr::CMutexUtil& manager) {
    kvr::CMutexLockUtil inner(&installer.m_mutex);
    ManagerLock outer(&manager);
  }
};

class CQuarnConfigTestPeer {
 public:
  static void ManagerMutexInsideSettingsLock(CQuarnConfig& config,
                                             kvr::CMutexUtil& manager) {
    kvr::CReadLockUtil inner(&config.m_rwLock);
    ManagerLock outer(&manager);
  }
};
