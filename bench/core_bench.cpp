// Starting and stopping the business-logic core with N synthetic logics in
// its table (N = 20, 155 as the product's table, 1000), every one created by
// CreateAllLogics and released by the stop. The hosts are made once; each
// iteration makes, starts, stops and destroys the core.
//
// The floor makes the same N logic objects with `new`, over a context of the
// same host locator, puts their class ids into a hash map and releases them.
#include <benchmark/benchmark.h>

#include "bench_core.h"
#include "bench_objects.h"

namespace {

constexpr oru::clsid_t kFirstClass = 0x5E100000;
constexpr oru::iid_t kFirstInterface = 0x5E200000;

void BM_CoreStartStop(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  bench::BenchCore core;
  for (uint32_t i = 0; i < n; ++i) {
    core.Add(kFirstClass + i, {.exclusive = {kFirstInterface + i}}, &bench::CreateSyntheticLogic);
  }
  for (auto _ : state) {
    if (!core.Start()) return state.SkipWithError("the core did not start");
    core.Stop();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_CoreStartStop)->Arg(20)->Arg(155)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NewLogicsAndHashMap(benchmark::State& state) {
  bench::NewLogicsAndHashMap(state, static_cast<uint32_t>(state.range(0)), kFirstClass);
}
BENCHMARK(BM_NewLogicsAndHashMap)->Arg(20)->Arg(155)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
