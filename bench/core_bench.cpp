// Starting and stopping the business-logic core with N synthetic logics in
// its table (N = 20, 155 as the product's table, 1000), every one created by
// CreateAllLogics and released by the stop. The hosts are made once; each
// iteration makes, starts, stops and destroys the core.
//
// The floor makes the same N logic objects with `new`, over a context of the
// same host locator, puts their class ids into a hash map and releases them.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "bench_core.h"
#include "bench_objects.h"
#include "core/framework/logic_context.h"
#include "doubles/logic_test_core.h"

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
  const auto n = static_cast<uint32_t>(state.range(0));
  product_platform::test::CoreHosts hosts(false);
  product_platform::test::LogicTestCore test_core;
  product_platform::LogicContext* context =
      product_platform::LogicContext::Create(&test_core, hosts.locator.get(), nullptr, nullptr);
  std::vector<product_platform::ILogic*> logics;
  logics.reserve(n);
  for (auto _ : state) {
    std::unordered_map<oru::clsid_t, product_platform::ILogic*> ids;
    for (uint32_t i = 0; i < n; ++i) {
      logics.push_back(bench::NewSyntheticLogic(context));
      ids.emplace(kFirstClass + i, logics.back());
    }
    benchmark::DoNotOptimize(ids.size());
    for (product_platform::ILogic* logic : logics) logic->Release();
    logics.clear();
  }
  context->Release();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_NewLogicsAndHashMap)->Arg(20)->Arg(155)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
