// Pushed documents come from the network: whatever the server (or whoever
// speaks for it) sends must neither crash the module nor trip RapidJSON's
// assertions. The input is parsed as JSON and handed to both handlers of
// pushed documents, on a supported platform with the engine not running.
#include <cstddef>
#include <cstdint>

#include "common/OsVersion.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "rapidjson/document.h"

namespace {

BOOL Windows7(OSVERSIONINFOEXA* info) {
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    SetOsVersionSourceForTesting(&Windows7);
    return true;
  }();
  (void)ready;

  rapidjson::Document doc;
  doc.Parse(reinterpret_cast<const char*>(data), size);
  if (doc.HasParseError()) return 0;
  CQuarnMgr::GetInstance()->OnPushConfig(doc, doc);
  CSingleton<CWafRule>::NewInstance()->OnPushWafRule(doc, doc);
  return 0;
}
