// A host built from the installed package alone: only the public headers,
// only the imported target. Each check prints a line; the exit status is 0
// when all passed.
#include <cstdio>
#include <string>

#include "kivorQuarn/QuarnApiWrapper.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "rapidjson/document.h"

namespace {

// The agent's own timer classes derive from the utility library's base as
// the manager does; linking one needs kvrUtil's import library.
class HostTimer : public kvr::CTimerEvent {
 protected:
  void timeEvent(int /*id*/) override {}
};

std::string g_errorCode;
bool RecordErrorCode(const std::string& text) {
  g_errorCode = text;
  return true;
}

int g_failures = 0;
void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++g_failures;
}

}  // namespace

int main() {
  HostTimer timer;

  CQuarnMgr* manager = CQuarnMgr::GetInstance();
  Check(manager != nullptr && manager == CQuarnMgr::GetInstance(),
        "one manager");
  manager->SetErrorCodeReportFunction(&RecordErrorCode);

  // The manager made the module's other singletons; the host reaches the
  // library's own instances.
  CQuarnApiWrapper* engine = CSingleton<CQuarnApiWrapper>::GetInstance();
  CWafRule* rules = CSingleton<CWafRule>::GetInstance();
  Check(engine != nullptr, "the engine binding exists");
  Check(rules != nullptr, "the WAF rule handler exists");
  if (engine == nullptr || rules == nullptr) return 1;

  // No engine library beside this host.
  Check(!engine->LoadQuarn(), "no engine library to load");
  Check(engine->is_engine_dead() == CQuarnApiWrapper::kNotLoaded,
        "an unloaded engine answers kNotLoaded");
  Check(!manager->IsQuarnRunning() && !manager->IsWafRunning(),
        "no module runs");

  // The WAF is on by default: the rule pull reaches the agent's network
  // library, which accepts it.
  Check(rules->PullWafRule(), "the rule pull is accepted");

  // A document parsed here crosses into the module; its failure comes back
  // through the host's error-code function.
  rapidjson::Document doc;
  doc.Parse("null");
  rules->OnPushWafRule(doc, doc);
  Check(g_errorCode == "Handle waf rule error,waf rule data is empty",
        "a failed push reaches the error-code function");

  if (g_failures != 0) return 1;
  std::printf("package host: all checks passed\n");
  return 0;
}
