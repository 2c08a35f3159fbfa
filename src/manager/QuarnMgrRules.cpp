// The engine's rule sets and protected ports: the only road from the WAF
// rule handlers to the engine.
#include <cstring>
#include <memory>
#include <string>

#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "kivorQuarn/QuarnMgr.h"
#include "manager/ManagerLock.h"
#include "manager/Singletons.h"

namespace {

const uint32_t kPortRecordType = 2;
const size_t kPortRecordHeader = 8;

// `body()` behind the boundary of the host's rule or port operation
// `member`: on a failure inside the module false, with `result` telling the
// failure as the log does (empty when even that text cannot be made).
template <typename Body>
bool GuardedRuleCall(CBoundary& boundary, const char* member,
                     std::string& result, Body body) {
  bool ok = false;
  BoundaryFailure kind = BoundaryFailure::kUnknown;
  if (RunGuarded(
          boundary, [&] { ok = body(); }, &kind))
    return ok;
  result.clear();
  try {
    result = std::string(member) + " failed: " + BoundaryFailureText(kind);
  } catch (...) {
    result.clear();
  }
  return false;
}

}  // namespace

bool CQuarnMgr::OnUpdateRule(int module, int type, const char* text, int len,
                             std::string& result) {
  static CBoundary boundary("CQuarnMgr::OnUpdateRule failed", 3, __FILE__,
                            __LINE__);
  return GuardedRuleCall(boundary, "CQuarnMgr::OnUpdateRule", result, [&] {
    return UpdateRule(module, type, text, len, result);
  });
}

bool CQuarnMgr::UpdateRule(int module, int type, const char* text, int len,
                           std::string& result) {
  bool ok = false;
  {
    ManagerLock guard(&m_mutex);
    if (!Settings()->IsPlatformSupported()) {
      result = "load rule os is not support";
    } else if (!IsEngineRunning()) {
      result = "quarn not started, update rule fail.";
    } else {
      BoundaryTestPoint("CQuarnMgr::OnUpdateRule");
      rule_base record = {type, text, len};
      const int code = Engine()->load_rule(module, &record);
      if (code != 0) {
        kvr::CStringUtil::strprintf(result, "set rule to engine fail: %d",
                                    code);
      } else {
        QUARN_WRITE(4, "set rule to engine success");
        result = "success";
        ok = true;
      }
    }
  }
  if (!ok) QUARN_LOG(2, "%s", result.c_str());
  return ok;
}

bool CQuarnMgr::OnClearRule(int module, int type, std::string& result) {
  static CBoundary boundary("CQuarnMgr::OnClearRule failed", 3, __FILE__,
                            __LINE__);
  return GuardedRuleCall(boundary, "CQuarnMgr::OnClearRule", result,
                         [&] { return ClearRule(module, type, result); });
}

bool CQuarnMgr::ClearRule(int module, int type, std::string& result) {
  bool ok = false;
  {
    ManagerLock guard(&m_mutex);
    if (!Settings()->IsPlatformSupported()) {
      result = "clear rule os is not support";
    } else if (!IsEngineRunning()) {
      result = "quarn not started, clear rule fail.";
    } else {
      BoundaryTestPoint("CQuarnMgr::OnClearRule");
      const int code = Engine()->free_rule(module, type);
      if (code != 0) {
        kvr::CStringUtil::strprintf(result, "clear rule fail: %d", code);
      } else {
        QUARN_WRITE(4, "clear success");
        result = "success";
        ok = true;
      }
    }
  }
  if (!ok) QUARN_LOG(2, "%s", result.c_str());
  return ok;
}

bool CQuarnMgr::OnUpdateWafProtectPort(const std::list<unsigned int>& ports,
                                       std::string& result) {
  static CBoundary boundary("CQuarnMgr::OnUpdateWafProtectPort failed", 3,
                            __FILE__, __LINE__);
  return GuardedRuleCall(boundary, "CQuarnMgr::OnUpdateWafProtectPort", result,
                         [&] { return UpdateWafProtectPort(ports, result); });
}

bool CQuarnMgr::UpdateWafProtectPort(const std::list<unsigned int>& ports,
                                     std::string& result) {
  QUARN_LOG(4, "setting waf ports,size: %d", static_cast<int>(ports.size()));
  ManagerLock guard(&m_mutex);
  return SetWafPortToEngine(ports, result);
}

bool CQuarnMgr::SetWafPortToEngine(const std::list<unsigned int>& ports,
                                   std::string& result) {
  // The engine's record: an 8-byte header in machine order, then one
  // 16-bit port per entry in network order, nothing after the last. Built
  // at byte offsets so no padding of the platform can slip in.
  // Exactly 8 + 2n bytes (new[] aligns it for the header's integers), so an
  // engine that read past the last port would be caught by the sanitizers.
  const uint32_t count = static_cast<uint32_t>(ports.size());
  std::unique_ptr<unsigned char[]> storage(
      new unsigned char[kPortRecordHeader + 2 * ports.size()]);
  unsigned char* block = storage.get();
  std::memcpy(block, &kPortRecordType, 4);
  std::memcpy(block + 4, &count, 4);
  size_t offset = kPortRecordHeader;
  for (unsigned int port : ports) {
    const uint16_t wire = htons(static_cast<uint16_t>(port & 0xFFFFu));
    std::memcpy(block + offset, &wire, 2);
    offset += 2;
  }

  BoundaryTestPoint("CQuarnMgr::OnUpdateWafProtectPort");
  const int code = Engine()->protect_ports(reinterpret_cast<ecv*>(block));
  if (code != 0) {
    kvr::CStringUtil::strprintf(result, "set waf protect ports error:%d", code);
    ReportErrorCode(std::string(result));
    return false;
  }
  return true;
}
