// A pushed configuration document alone, and the host's call that applies
// it: OnPushConfig stores the settings, OnConfig(true) starts or stops the
// engine as the engine switch says and switches the WAF module as the WAF
// switch says. Afterwards the engine must be in the state the stored
// settings ask for; the next input starts again from a running engine with
// the default settings.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "kivorQuarn/QuarnMgr.h"
#include "rapidjson/document.h"
#include "settings/QuarnConfig.h"

namespace {

const int kWafModule = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kqfuzz::BeginDocumentInput();

  rapidjson::Document doc;
  doc.Parse(reinterpret_cast<const char*>(data), size);
  if (doc.HasParseError()) return 0;
  CQuarnMgr* mgr = CQuarnMgr::GetInstance();
  mgr->OnPushConfig(doc, doc);
  int result = -1;
  mgr->OnConfig(true, result);

  CQuarnConfig* config = CSingleton<CQuarnConfig>::GetInstance();
  kqfuzz::Sim& sim = kqfuzz::Sim::Get();
  // Started or stopped, the host hears 1 (the platform is supported).
  kqfuzz::Check(result == 1, "OnConfig answers 1");
  kqfuzz::Check(sim.IsStarted() == config->IsEnableQuarn(),
                "the engine runs exactly while the engine switch is on");
  if (config->IsEnableQuarn()) {
    kqfuzz::Check(sim.IsEnabled(kWafModule) == config->IsWafEnabled(),
                  "the WAF module is on exactly while the WAF switch is on");
  }
  const int batch = config->GetWafPacketCount();
  kqfuzz::Check(batch >= 1 && batch <= CQuarnConfig::kMaxWafPacketCount,
                "the hit batch size keeps to 1..20");
  kqfuzz::Check(config->GetDiagnostic() > 0,
                "the diagnostic interval stays above 0");
  return 0;
}
