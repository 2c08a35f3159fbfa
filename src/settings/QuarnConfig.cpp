/*
 * Keeps the pushed settings in memory and answers whether the platform is supported. Setters bring
 * a value into range before storing it, so getters return the fields unchecked. The platform
 * answer is worked out on first demand and then served from an atomic, apart from the settings
 * lock.
 */
#include "settings/QuarnConfig.h"

#include "common/Log.h"
#include "common/OsVersion.h"

CQuarnConfig::CQuarnConfig()
    : m_bEnableQuarn(1),
      m_bEnableWaf(1),
      m_bRpWaf(1),
      m_nDiagnostic(kDefaultDiagnostic),
      m_nWafPacketCount(kDefaultWafPacketCount),
      m_nPlatformSupport(-1) {}

CQuarnConfig::~CQuarnConfig() {}

void CQuarnConfig::SetEnableQuarn(bool bEnable) {
  kvr::CWriteLockUtil guard(&m_rwLock);
  m_bEnableQuarn = bEnable ? 1 : 0;
}

bool CQuarnConfig::IsEnableQuarn() {
  kvr::CReadLockUtil guard(&m_rwLock);
  return m_bEnableQuarn != 0;
}

void CQuarnConfig::SetEnableWaf(bool bEnable) {
  kvr::CWriteLockUtil guard(&m_rwLock);
  m_bEnableWaf = bEnable ? 1 : 0;
}

bool CQuarnConfig::IsWafEnabled() {
  kvr::CReadLockUtil guard(&m_rwLock);
  // Both switches are read under one hold, so the answer never mixes two moments. Comparing with 1
  // is enough because the setters store just 0 or 1.
  return m_bEnableWaf == 1 && m_bEnableQuarn == 1;
}

void CQuarnConfig::SetRpWaf(bool bEnable) {
  m_bRpWaf.store(bEnable ? 1 : 0, std::memory_order_relaxed);
}

bool CQuarnConfig::IsRpWaf() {
  return m_bRpWaf.load(std::memory_order_relaxed) != 0;
}

void CQuarnConfig::SetWafPacketCount(int nValue) {
  // Out of range means the default, not the nearest limit: 20 is stored as 20, but 21 and 0 both
  // become 4.
  m_nWafPacketCount.store((nValue >= 1 && nValue <= kMaxWafPacketCount)
                              ? nValue
                              : kDefaultWafPacketCount,
                          std::memory_order_relaxed);
}

int CQuarnConfig::GetWafPacketCount() {
  return m_nWafPacketCount.load(std::memory_order_relaxed);
}

void CQuarnConfig::SetDiagnostic(int nValue) {
  kvr::CWriteLockUtil guard(&m_rwLock);
  if (nValue > 0) m_nDiagnostic = nValue;
}

int CQuarnConfig::GetDiagnostic() {
  kvr::CReadLockUtil guard(&m_rwLock);
  return m_nDiagnostic;
}

bool CQuarnConfig::IsPlatformSupported() {
  const int16_t cached = m_nPlatformSupport.load(std::memory_order_acquire);
  if (cached != -1) return cached != 0;

  OSVERSIONINFOEXA info;
  if (!QueryOsVersion(&info)) return false;  // not kept: ask again next time

  // The minor version plays no part: a reported 6.1 or 6.3 gives 1, while 5.1 or 10.0 gives 0.
  const int16_t answer =
      (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6)
          ? 1
          : 0;
  // Two first calls may race; both reach the same answer, and only the one
  // that stores it writes the line, so it appears once per process.
  int16_t expected = -1;
  if (m_nPlatformSupport.compare_exchange_strong(expected, answer) &&
      answer == 0) {
    QUARN_LOG(4, "quarn not supported by current os");
  }
  return answer != 0;
}
