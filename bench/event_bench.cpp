// Firing an event to N subscribers of one events interface, as a firing logic
// does: its slot's cached dispatcher, then FireEvent over the dispatcher's
// sinks. The floor is a loop of N virtual calls through the same sinks held in
// a vector.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_core.h"
#include "bench_objects.h"
#include "core/framework/bl_service_locator.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"

namespace {

using product_platform::EventDispatcherSlot;
using product_platform::IEventsDispatcher;

constexpr oru::clsid_t kFiringClass = 0x5EB0C002;

// A started core with one logic that fires IBenchEvents, and N sinks
// subscribed through the dispatcher the container made for it.
struct EventSetting {
  explicit EventSetting(uint32_t n) {
    core.Add(kFiringClass, {.published = {bench::IBenchService::iid}, .fired = {bench::IBenchEvents::iid}},
             &bench::CreateBenchServiceLogic, "bench.Firing");
    started = core.Start();
    if (!started) return;
    locator = bl_lib::BlServiceLocator::Create(core.hosts().locator.get(), core.Core().GetContainer());
    void* raw = nullptr;
    if (locator->GetInterface(product_platform::SubscriptionIdOf(bench::IBenchEvents::iid), 0, &raw) < 0) {
      started = false;
      return;
    }
    const oru::objptr_t<IEventsDispatcher> subscription(static_cast<IEventsDispatcher*>(raw));
    for (uint32_t i = 0; i < n; ++i) {
      sinks.push_back(bench::NewCountingSink(&sum));
      subscription->Subscribe(sinks.back());
    }
  }
  ~EventSetting() {
    for (bench::IBenchEvents* sink : sinks) sink->Release();
  }

  bench::BenchCore core;
  bool started = false;
  oru::objptr_t<bl_lib::BlServiceLocator> locator;
  std::vector<bench::IBenchEvents*> sinks;
  uint64_t sum = 0;
};

void BM_FireEvent(benchmark::State& state) {
  EventSetting setting(static_cast<uint32_t>(state.range(0)));
  if (!setting.started) return state.SkipWithError("the core did not start");
  EventDispatcherSlot slot;
  uint32_t value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    IEventsDispatcher* dispatcher = slot.Get(setting.locator.get(), bench::IBenchEvents::iid);
    product_platform::FireEvent(dispatcher, &bench::IBenchEvents::OnTick, value);
    benchmark::ClobberMemory();
  }
  if (setting.sum != static_cast<uint64_t>(state.iterations()) * setting.sinks.size())
    state.SkipWithError("a sink missed an event");
}
BENCHMARK(BM_FireEvent)->Arg(1)->Arg(8)->Arg(64);

void BM_VirtualCallLoop(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  uint64_t sum = 0;
  std::vector<bench::IBenchEvents*> sinks;
  for (uint32_t i = 0; i < n; ++i) sinks.push_back(bench::NewCountingSink(&sum));
  uint32_t value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    for (bench::IBenchEvents* sink : sinks) sink->OnTick(value);
    benchmark::ClobberMemory();
  }
  for (bench::IBenchEvents* sink : sinks) sink->Release();
}
BENCHMARK(BM_VirtualCallLoop)->Arg(1)->Arg(8)->Arg(64);

}  // namespace
