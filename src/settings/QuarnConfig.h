// CQuarnConfig: the five settings that the management server controls, and
// the cached answer of the platform check.
//
// The settings start at their defaults at every load and change only through
// pushed configuration; nothing is stored. Each accessor holds the settings
// lock only while it reads or writes its own field and calls nothing under
// it, so the lock is always the innermost one of the module (last in the
// lock order, docs/design.md). The two settings read on every rule
// hit, the reporting switch and the batch size, are atomics and take no
// lock: each is one value that no other setting qualifies, and engine
// threads reading them under a shared lock would contend for its count.
#ifndef KIVORQUARN_SETTINGS_QUARNCONFIG_H_
#define KIVORQUARN_SETTINGS_QUARNCONFIG_H_

#include <stdint.h>

#include <atomic>

#include "common/ManagerMutexName.h"
#include "kivorQuarn/Singleton.h"
#include "kivorQuarn/ThreadAnnotations.h"
#include "kivorQuarn/host/kvrUtil.h"

class CQuarnConfig : public CSingleton<CQuarnConfig> {
 public:
  static constexpr int kDefaultDiagnostic = 1440;
  static constexpr int kDefaultWafPacketCount = 4;
  static constexpr int kMaxWafPacketCount = 20;

  void SetEnableQuarn(bool bEnable);
  bool IsEnableQuarn();
  void SetEnableWaf(bool bEnable);
  // The WAF runs only while both the WAF switch and the engine switch are on.
  bool IsWafEnabled();
  void SetRpWaf(bool bEnable);
  bool IsRpWaf();
  // Stores 1..20; any other value stores the default 4.
  void SetWafPacketCount(int nValue);
  int GetWafPacketCount();
  // Stores positive values; others leave the setting as it was.
  void SetDiagnostic(int nValue);
  int GetDiagnostic();

  // Whether the module works on this Windows at all: an NT 6.x release. The
  // first answer that could read the version is kept for the process; a
  // failed version read is not kept. Takes no lock.
  bool IsPlatformSupported();

 protected:
  friend class CSingleton<CQuarnConfig>;
  CQuarnConfig();
  virtual ~CQuarnConfig();

 private:
  // The hit buffer's mutex comes before the settings lock: the analysis
  // needs its name.
  friend class CQuarnCallback;
  // The lock-order check of the analysis (tests/thread-safety/).
  friend class CQuarnConfigTestPeer;

  CQuarnConfig(const CQuarnConfig&) = delete;
  CQuarnConfig& operator=(const CQuarnConfig&) = delete;

  uint8_t m_bEnableQuarn KQ_GUARDED_BY(m_rwLock);
  uint8_t m_bEnableWaf KQ_GUARDED_BY(m_rwLock);
  // Read and written without the lock (see above).
  std::atomic<uint8_t> m_bRpWaf;
  int32_t m_nDiagnostic KQ_GUARDED_BY(m_rwLock);
  std::atomic<int32_t> m_nWafPacketCount;
  // The innermost lock of the module (lock order: docs/design.md).
  kvr::CReadWriteLockUtil m_rwLock KQ_ACQUIRED_AFTER(g_managerMutexName);
  // -1 not yet determined, 0 unsupported, 1 supported. Atomic: it is read
  // and filled from several threads without the settings lock.
  std::atomic<int16_t> m_nPlatformSupport;
};

// The module's settings. The manager makes them before any other path can
// need them; should one run first (a unit of the module on its own, in a
// test), it gets fresh defaults rather than null.
inline CQuarnConfig* Settings() {
  return CSingleton<CQuarnConfig>::NewInstance();
}

#endif  // KIVORQUARN_SETTINGS_QUARNCONFIG_H_
