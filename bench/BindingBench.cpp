// The cost of one engine call through the binding, and of a failed load
// attempt (which the callers repeat once per request while the engine
// library is missing).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "kivorQuarn/QuarnApiWrapper.h"

namespace {

void BM_EngineCallThroughBinding(benchmark::State& state) {
  CQuarnApiWrapper* binding = CSingleton<CQuarnApiWrapper>::NewInstance();
  if (!binding->LoadQuarn()) {
    state.SkipWithError("engine library not loadable");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(binding->get_quarn_timeout());
  CSingleton<CQuarnApiWrapper>::RemoveInstance();
}
BENCHMARK(BM_EngineCallThroughBinding);

void BM_LoadAndReleaseEngineLibrary(benchmark::State& state) {
  CQuarnApiWrapper* binding = CSingleton<CQuarnApiWrapper>::NewInstance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(binding->LoadQuarn());
    binding->Release();
  }
  CSingleton<CQuarnApiWrapper>::RemoveInstance();
}
BENCHMARK(BM_LoadAndReleaseEngineLibrary);

}  // namespace
