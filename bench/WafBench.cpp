// A full push carries a thousand rules or more, and the port text is split
// on every push: the rule text is built on the host's push thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <string>

#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "rapidjson/document.h"

// Reaches the handler's private operations (a friend of the class).
class CWafRuleTestPeer {
 public:
  static bool HandleWafRuleUpdate(const rapidjson::Value& root,
                                  const std::string& key, int type,
                                  std::string& err) {
    return Rule()->HandleWafRuleUpdate(root, key, type, err);
  }
  static void SplitPortConf(const std::string& text, std::list<unsigned>& ports) {
    Rule()->SplitPortConf(text, ports);
  }

 private:
  static CWafRule* Rule() {
    CQuarnMgr::GetInstance();  // makes the handler and the settings
    return CSingleton<CWafRule>::GetInstance();
  }
};

namespace {

// {"custom_rule":[{"rule":"..."}, ...]} with `count` rules of a typical size.
std::string RuleDocument(int count) {
  std::string json = "{\"custom_rule\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ",";
    json += "{\"id\":" + std::to_string(i) +
            ",\"rule\":\"SecRule REQUEST_URI \\\"@contains /attack-" +
            std::to_string(i) +
            "\\\" \\\"id:" + std::to_string(100000 + i) +
            ",phase:1,deny,status:403,msg:'blocked request'\\\"\"}";
  }
  return json + "]}";
}

// Everything up to the engine call: no engine runs here, so the manager
// refuses the load at once after the text is built. Its failure lines are
// not what is measured; the logger drops them (native only, as the bench).
void BM_BuildRuleText(benchmark::State& state) {
  setenv("KVR_LOG_LEVEL", "1", 1);
  rapidjson::Document doc;
  doc.Parse(RuleDocument(static_cast<int>(state.range(0))).c_str());
  std::string err;
  for (auto _ : state) {
    CWafRuleTestPeer::HandleWafRuleUpdate(doc, "custom_rule", 1, err);
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildRuleText)->Arg(1000);

void BM_SplitPortConf(benchmark::State& state) {
  std::string text;
  for (int port = 1; port <= state.range(0); ++port) {
    if (port > 1) text += "|";
    text += std::to_string(port);
  }
  for (auto _ : state) {
    std::list<unsigned> ports;
    CWafRuleTestPeer::SplitPortConf(text, ports);
    benchmark::DoNotOptimize(ports);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitPortConf)->Arg(4096);

}  // namespace
