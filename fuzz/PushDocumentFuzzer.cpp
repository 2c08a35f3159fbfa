// Pushed documents come from the network: whatever the server (or whoever
// speaks for it) sends must neither crash the module nor trip RapidJSON's
// assertions. The input is parsed as JSON and handed to both handlers of
// pushed documents with the engine running, so that a valid rule set or
// port list reaches the engine: first as a configuration document (which
// only stores settings), then as a WAF rule document.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "rapidjson/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kqfuzz::BeginDocumentInput();

  rapidjson::Document doc;
  doc.Parse(reinterpret_cast<const char*>(data), size);
  if (doc.HasParseError()) return 0;
  CQuarnMgr::GetInstance()->OnPushConfig(doc, doc);
  CSingleton<CWafRule>::NewInstance()->OnPushWafRule(doc, doc);
  return 0;
}
