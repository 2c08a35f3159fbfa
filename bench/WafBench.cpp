// A full push carries a thousand rules or more, and the port text is split
// on every push: the rule text is built on the host's push thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "kivorQuarn/QuarnApiWrapper.h"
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
  static void SplitPortConf(const std::string& text,
                            std::list<unsigned>& ports) {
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
            std::to_string(i) + "\\\" \\\"id:" + std::to_string(100000 + i) +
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

// One rule of exactly 1 KiB in the simulated engine's rule form.
std::string RuleOfOneKiB(int n) {
  std::string rule =
      "id:r" + std::to_string(100000 + n) + ";action:1;contains:/attack-";
  rule.resize(1024, 'x');
  return rule;
}

// A push of `count` such rules as the server sends it, and the text the
// engine is handed for them.
struct RulePush {
  explicit RulePush(int count) {
    std::string json = "{\"custom_rule\":[";
    engine_text = "totcnt=" + std::to_string(count) + "\n\n";
    for (int i = 0; i < count; ++i) {
      if (i > 0) json += ",";
      const std::string rule = RuleOfOneKiB(i);
      json += "{\"rule\":\"" + rule + "\"}";
      engine_text += rule + "\n\n";
    }
    doc.Parse((json + "]}").c_str());
  }
  rapidjson::Document doc;
  std::string engine_text;
};

double Nanoseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::nano>(d).count();
}

// A whole rule push through OnPushWafRule with the engine started: the
// module walks the document, builds the engine's text, loads it through the
// manager and answers the server (the reply is dropped, the log lines too).
// In the same iteration, apart: the simulated engine taking the same text
// directly through the binding (its share of the push), and one memcpy of
// the same bytes into a buffer already in memory (the yardstick). The time
// reported is the push's; the counters are per push:
//   engine_ns   the engine's load alone
//   module_ns   the push less the engine's load: the module's own share
//   memcpy_ns   the copy
//   module_per_memcpy  module_ns / memcpy_ns
void BM_PushWafRule(benchmark::State& state) {
  setenv("KVR_LOG_LEVEL", "1", 1);
  setenv("KIVOR_SIM_WINVER", "6.1", 1);
  unsetenv("KIVOR_NET_OUT");
  unsetenv("KIVOR_NET_REFUSE");
  CQuarnMgr* manager = CQuarnMgr::GetInstance();
  if (manager->StartQuarn() != 1) {
    state.SkipWithError("the engine did not start");
    return;
  }
  CWafRule* rules = CSingleton<CWafRule>::GetInstance();
  CQuarnApiWrapper* engine = CSingleton<CQuarnApiWrapper>::GetInstance();
  const RulePush push(static_cast<int>(state.range(0)));
  const std::string& text = push.engine_text;
  std::vector<char> copy(text.size(), 1);  // in memory before the first copy

  double push_ns = 0;
  double engine_ns = 0;
  double memcpy_ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rules->OnPushWafRule(push.doc, push.doc);
    const auto pushed = std::chrono::steady_clock::now();
    rule_base record = {1, text.c_str(), static_cast<int32_t>(text.size())};
    if (engine->load_rule(4, &record) != 0) {
      state.SkipWithError("the engine refused the rules");
      break;
    }
    const auto loaded = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::ClobberMemory();
    const auto copied = std::chrono::steady_clock::now();
    state.SetIterationTime(
        std::chrono::duration<double>(pushed - start).count());
    push_ns += Nanoseconds(pushed - start);
    engine_ns += Nanoseconds(loaded - pushed);
    memcpy_ns += Nanoseconds(copied - loaded);
  }
  if (state.iterations() > 0 && memcpy_ns > 0) {
    const double pushes = static_cast<double>(state.iterations());
    state.counters["engine_ns"] = engine_ns / pushes;
    state.counters["module_ns"] = (push_ns - engine_ns) / pushes;
    state.counters["memcpy_ns"] = memcpy_ns / pushes;
    state.counters["module_per_memcpy"] = (push_ns - engine_ns) / memcpy_ns;
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  manager->StopQuarn();
}

BENCHMARK(BM_PushWafRule)
    ->ArgName("rules")
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitPortConf)->Arg(4096);

}  // namespace
