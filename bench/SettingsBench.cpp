// The settings are read on every engine event; their lock must stay cheap,
// also with readers on several threads.
#include <benchmark/benchmark.h>

#include "settings/QuarnConfig.h"

namespace {

CQuarnConfig* Config() {
  // Made once, before the benchmark threads share it.
  static CQuarnConfig* config = CSingleton<CQuarnConfig>::NewInstance();
  return config;
}

void BM_ReadSetting(benchmark::State& state) {
  CQuarnConfig* config = Config();
  for (auto _ : state) benchmark::DoNotOptimize(config->GetWafPacketCount());
}
BENCHMARK(BM_ReadSetting)->Threads(1)->Threads(2)->Threads(4);

void BM_CachedPlatformCheck(benchmark::State& state) {
  CQuarnConfig* config = Config();
  config->IsPlatformSupported();
  for (auto _ : state) benchmark::DoNotOptimize(config->IsPlatformSupported());
}
BENCHMARK(BM_CachedPlatformCheck);

}  // namespace
