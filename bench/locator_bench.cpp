// Finding a logic that already exists, with the AddRef and Release its caller
// does: through the core, as a logic asks its context, and through the
// business-logic service locator, as the host asks (its trace line at a
// level that is off, and, beside the pair, at the production level). The
// floor is a hash-map find with one atomic increment and decrement.
#include <benchmark/benchmark.h>

#include <atomic>
#include <unordered_map>

#include "bench_core.h"
#include "bench_objects.h"
#include "core/framework/bl_service_locator.h"
#include "platform_utils/public/remote_interfaces.h"
#include "runtime/interface_helpers.h"

namespace {

constexpr oru::clsid_t kServiceClass = 0x5EB0C001;

// A started core whose table holds the looked-up logic among the core's
// own, the logic already created.
struct LookupSetting {
  LookupSetting() {
    core.Add(kServiceClass, {.published = {bench::IBenchService::iid}}, &bench::CreateBenchServiceLogic,
             "bench.Service");
    started = core.Start();
    if (started) {
      locator = bl_lib::BlServiceLocator::Create(core.hosts().locator.get(), core.Core().GetContainer());
    }
  }

  // The level of the host's tracer, which the locator writes to.
  bool SetTraceLevel(uint32_t level) {
    const auto tracer = oru::GetInterfaceChecked<oru::ITracer>(core.hosts().locator.get());
    void* raw = nullptr;
    if (tracer->QueryInterface(platform_utils::ITracerConfigurator::iid, &raw) < 0 || raw == nullptr) return false;
    const oru::objptr_t<platform_utils::ITracerConfigurator> configurator(
        static_cast<platform_utils::ITracerConfigurator*>(raw));
    return configurator->SetTraceLevel(level) >= 0;
  }

  bench::BenchCore core;
  bool started = false;
  oru::objptr_t<bl_lib::BlServiceLocator> locator;
};

void BM_CoreGetLogicInterface(benchmark::State& state) {
  LookupSetting setting;
  if (!setting.started) return state.SkipWithError("the core did not start");
  BlCore::CoreInterface& core = setting.core.Core();
  oru::iid_t iid = bench::IBenchService::iid;
  for (auto _ : state) {
    benchmark::DoNotOptimize(iid);
    void* out = nullptr;
    core.GetLogicInterface(iid, &out);
    benchmark::DoNotOptimize(out);
    static_cast<oru::IObject*>(out)->Release();
  }
}
BENCHMARK(BM_CoreGetLogicInterface);

// The host's trace level for the lookup loop: the production level (700),
// where the locator writes a line per request, or one below it.
void LocatorGetInterface(benchmark::State& state, uint32_t trace_level) {
  LookupSetting setting;
  if (!setting.started) return state.SkipWithError("the core did not start");
  if (!setting.SetTraceLevel(trace_level)) return state.SkipWithError("no tracer configurator");
  oru::IServiceLocator* locator = setting.locator.get();
  oru::iid_t iid = bench::IBenchService::iid;
  for (auto _ : state) {
    benchmark::DoNotOptimize(iid);
    void* out = nullptr;
    if (locator->GetInterface(iid, 0, &out) < 0) return state.SkipWithError("no interface");
    benchmark::DoNotOptimize(out);
    static_cast<oru::IObject*>(out)->Release();
  }
}

// The locator's trace line at a level that is off: the pair.
void BM_LocatorGetInterface(benchmark::State& state) { LocatorGetInterface(state, 600); }
BENCHMARK(BM_LocatorGetInterface);

// The same with the line written at the production level.
void BM_LocatorGetInterfaceTraced(benchmark::State& state) { LocatorGetInterface(state, 700); }
BENCHMARK(BM_LocatorGetInterfaceTraced);

// The same number of entries as the core's table holds interfaces.
void BM_MapFindAddRefRelease(benchmark::State& state) {
  std::atomic<uint32_t> refs{1};
  std::unordered_map<uint32_t, oru::IObject*> map;
  static int objects[5];
  const uint32_t ids[] = {0xE0ECE4ED, 0x63261D05, 0x3CA4ECE4, 0x3EED275C, bench::IBenchService::iid};
  for (int i = 0; i < 5; ++i) map.emplace(ids[i], reinterpret_cast<oru::IObject*>(&objects[i]));
  oru::iid_t iid = bench::IBenchService::iid;
  for (auto _ : state) {
    benchmark::DoNotOptimize(iid);
    const auto it = map.find(iid);
    if (it == map.end()) return state.SkipWithError("no entry");
    oru::IObject* found = it->second;
    refs.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(found);
    refs.fetch_sub(1, std::memory_order_acq_rel);
  }
}
BENCHMARK(BM_MapFindAddRefRelease);

}  // namespace
