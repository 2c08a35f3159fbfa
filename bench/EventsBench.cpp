// Rule hits arrive on the engine's thread, which waits for the callback:
// what one hit costs while it is only buffered, and what a full batch costs
// to build and write out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_event.h"
#include "events/QuarnCallback.h"
#include "events/WafReports.h"
#include "settings/QuarnConfig.h"

namespace {

quarnsim::EventRecord SampleHit(int n) {
  quarnsim::RuleHit hit;
  hit.source_ip = 0xC0A8010A;
  hit.dest_ip = 0x0A000005;
  hit.source_port = 51000;
  hit.dest_port = 80;
  hit.action = 1;
  hit.rule_id = "1000" + std::to_string(n);
  hit.payload = "GET /index.php?id=1%27%20OR%20%271%27=%271 HTTP/1.1\r\nHost: x\r\n\r\n";
  return quarnsim::MakeRuleHitEvent(hit);
}

// With the largest batch size the first nineteen hits of a batch are only
// buffered; the twentieth, which sends the batch, is not timed.
void BM_HandleWafRuleHitBuffered(benchmark::State& state) {
  const int kBatch = CQuarnConfig::kMaxWafPacketCount;
  const int kHits = kBatch - 1;
  CSingleton<CQuarnConfig>::NewInstance()->SetWafPacketCount(kBatch);
  CQuarnCallback* callback = CSingleton<CQuarnCallback>::NewInstance();
  const quarnsim::EventRecord record = SampleHit(1);
  const EngineEvent event(record.data());
  for (auto _ : state) {
    for (int i = 0; i < kHits; ++i) benchmark::DoNotOptimize(callback->HandleWafRuleHit(&event));
    state.PauseTiming();
    callback->HandleWafRuleHit(&event);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHits);
}
BENCHMARK(BM_HandleWafRuleHitBuffered);

void BM_SerializeRuleHitBatch(benchmark::State& state) {
  WafRuleHitList hits;
  for (int i = 0; i < CQuarnConfig::kMaxWafPacketCount; ++i) {
    WafRuleHit* hit = new WafRuleHit;
    hit->rule_id = "1000" + std::to_string(i);
    hit->content = "GET /index.php?id=1%27%20OR%20%271%27=%271 HTTP/1.1\r\nHost: x\r\n\r\n";
    hit->hittime = "2017-03-01 08:15:30";
    hit->len = static_cast<int32_t>(hit->content.size());
    hit->sip = 0x0A01A8C0;
    hit->dip = 0x0500000A;
    hit->sport = 0x38C7;
    hit->dport = 0x5000;
    hit->action = 1;
    hits.push_back(LinkedPtr<WafRuleHit>(hit));
  }
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer body;
    benchmark::DoNotOptimize(SerializeRuleHits(hits, body));
    bytes += body.GetSize();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SerializeRuleHitBatch);

}  // namespace
