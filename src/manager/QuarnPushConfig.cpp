// Pushed configuration documents: they only store settings. Every setting
// is carried as a JSON string; anything malformed is skipped silently and
// the stored setting keeps its value.
#include <stdint.h>

#include <limits>
#include <string>

#include "common/Boundary.h"
#include "common/JsonUtil.h"
#include "kivorQuarn/QuarnMgr.h"
#include "manager/Singletons.h"

namespace {

// Any size the batch setter refuses; it then stores its default.
const int kBatchSizeOutOfRange = 0;

// The setting's text up to its first NUL, when the member is a string.
bool SettingText(const rapidjson::Value& object, const char* name,
                 std::string* text) {
  rapidjson::Value::ConstMemberIterator found = object.FindMember(name);
  if (!IsStringMember(object, found)) return false;
  *text = found->value.GetString();
  return true;
}

// A switch: "0" off, any other non-empty text on; empty changes nothing.
template <typename Setter>
void ApplySwitch(const rapidjson::Value& object, const char* name, Setter set) {
  std::string text;
  if (SettingText(object, name, &text) && !text.empty()) set(text != "0");
}

// A number: decimal; no number or 0 changes nothing. The number reaches the
// setter whole: one outside the signed 32-bit range is out of range, not the
// setting its low 32 bits would make.
template <typename Setter>
void ApplyNumber(const rapidjson::Value& object, const char* name, Setter set) {
  std::string text;
  if (!SettingText(object, name, &text) || text.empty()) return;
  bool ok = false;
  const long long value = kvr::CStringUtil::StringToInt(text, &ok, 10);
  if (ok && value != 0) set(value);
}

bool FitsInt32(long long value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

void CQuarnMgr::OnPushConfig(const rapidjson::Document& /*doc*/,
                             const rapidjson::Value& value) {
  static CBoundary boundary("CQuarnMgr::OnPushConfig failed", 3, __FILE__,
                            __LINE__);
  RunGuarded(boundary, [this, &value] {
    if (!Settings()->IsPlatformSupported()) return;
    if (!value.IsObject()) return;
    rapidjson::Value::ConstMemberIterator quarn = value.FindMember("quarn");
    if (quarn == value.MemberEnd() || !quarn->value.IsObject()) return;
    OnPushQuarnGlobalCfg(quarn->value);
    BoundaryTestPoint("CQuarnMgr::OnPushConfig");
    rapidjson::Value::ConstMemberIterator waf = quarn->value.FindMember("waf");
    if (waf != quarn->value.MemberEnd() && waf->value.IsObject())
      OnPushWafCfg(waf->value);
  });
}

void CQuarnMgr::OnPushQuarnGlobalCfg(const rapidjson::Value& quarn) {
  ApplySwitch(quarn, "enable_quarn",
              [](bool on) { Settings()->SetEnableQuarn(on); });
}

void CQuarnMgr::OnPushWafCfg(const rapidjson::Value& waf) {
  // Each on its own: a bad member does not keep the others from applying.
  ApplySwitch(waf, "enable_waf", [](bool on) { Settings()->SetEnableWaf(on); });
  ApplySwitch(waf, "rp_waf", [](bool on) { Settings()->SetRpWaf(on); });
  // A batch size out of the 32-bit range is out of the batch range too: the
  // setter's default is stored, as for any size it refuses.
  ApplyNumber(waf, "waf_packet_count", [](long long n) {
    Settings()->SetWafPacketCount(FitsInt32(n) ? static_cast<int>(n)
                                               : kBatchSizeOutOfRange);
  });
  // An interval out of that range leaves the stored one, as a refused
  // interval does.
  ApplyNumber(waf, "diagnostic", [](long long n) {
    if (FitsInt32(n)) Settings()->SetDiagnostic(static_cast<int>(n));
  });
}
