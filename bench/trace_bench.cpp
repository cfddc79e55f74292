// The costs that every trace site and every message pay.
//
// Pairs: a site whose level is off, beside one virtual call that answers
// null; a site whose level is on (one line of text and two numbers), beside
// snprintf of the same line into a stack buffer and one virtual call. Each
// site is measured over the host's tracer (what the core traces through) and
// over a logic's prefix tracer in front of it; the host's tracer hands its
// lines to a sink that drops them.
//
// The rest measure the module's side alone, over a tracer that does nothing
// itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

#include "bench_objects.h"
#include "oru_host/framework/host_tracer.h"
#include "runtime/basic_string.h"
#include "runtime/object_impl.h"
#include "runtime/prefix_tracer.h"
#include "runtime/trace_stream.h"

namespace {

// Enables levels up to a maximum and hands out one fixed buffer.
class FixedBufferTracer : public oru::UncountedObjectImpl<oru::ITracer> {
 public:
  explicit FixedBufferTracer(uint32_t max_level) : m_max_level(max_level) {}
  ~FixedBufferTracer() override = default;

  oru::result_t OpenBuffer(uint32_t level, char** buffer, uint32_t size) override {
    if (size > sizeof(m_buffer) || (level != kGrowLevel && level > m_max_level)) {
      *buffer = nullptr;
      return 1;
    }
    *buffer = m_buffer;
    return 0;
  }
  oru::result_t Commit(char* buffer, uint32_t length) override {
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(length);
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  uint32_t m_max_level;
  char m_buffer[4096];
};

constexpr uint32_t kHostLevel = 700;

oru::objptr_t<oru_host::HostTracer> DroppingHostTracer() {
  return oru_host::HostTracer::Create(kHostLevel, [](uint32_t level, std::string_view line) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(line.data());
  });
}

// A logic's tracer: "bl\t[Name]" in front of the host's lines.
oru::objptr_t<oru::ITracer> LogicTracer(oru::ITracer* host) {
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(host, "bl\t[bench.Logic]"));
}

void TraceSiteOff(benchmark::State& state, oru::ITracer* tracer) {
  uint32_t done = 3;
  uint32_t total = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracer);
    ORU_TRACE(tracer, kHostLevel + 100, << "bl\t[bench]\tprocessed " << done << " of " << total << " items");
    benchmark::DoNotOptimize(done);
  }
}

void TraceSiteOn(benchmark::State& state, oru::ITracer* tracer) {
  uint32_t done = 3;
  uint32_t total = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracer);
    ORU_TRACE(tracer, kHostLevel, << "bl\t[bench]\tprocessed " << done << " of " << total << " items");
    benchmark::DoNotOptimize(done);
  }
}

void BM_TraceSiteOff(benchmark::State& state) {
  const auto host = DroppingHostTracer();
  TraceSiteOff(state, host.get());
}
BENCHMARK(BM_TraceSiteOff);

void BM_PrefixedTraceSiteOff(benchmark::State& state) {
  const auto host = DroppingHostTracer();
  const auto tracer = LogicTracer(host.get());
  TraceSiteOff(state, tracer.get());
}
BENCHMARK(BM_PrefixedTraceSiteOff);

void BM_NullVirtualCall(benchmark::State& state) {
  bench::INullAnswer* answer = &bench::NullAnswer();
  uint32_t done = 3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer);
    char* buffer = answer->Open(kHostLevel + 100);
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_NullVirtualCall);

void BM_TraceSiteOn(benchmark::State& state) {
  const auto host = DroppingHostTracer();
  TraceSiteOn(state, host.get());
}
BENCHMARK(BM_TraceSiteOn);

void BM_PrefixedTraceSiteOn(benchmark::State& state) {
  const auto host = DroppingHostTracer();
  const auto tracer = LogicTracer(host.get());
  TraceSiteOn(state, tracer.get());
}
BENCHMARK(BM_PrefixedTraceSiteOn);

void BM_SnprintfAndCall(benchmark::State& state) {
  bench::ILineSink* sink = &bench::DiscardingLineSink();
  uint32_t done = 3;
  uint32_t total = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sink);
    char line[512];
    const int n = std::snprintf(line, sizeof line, "bl\t[bench]\tprocessed %u of %u items", done, total);
    sink->Commit(line, static_cast<uint32_t>(n));
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_SnprintfAndCall);

// A site at a disabled level: one OpenBuffer call, nothing formatted.
void BM_DisabledTraceSite(benchmark::State& state) {
  FixedBufferTracer tracer(500);
  int value = 42;
  for (auto _ : state) {
    ORU_TRACE(&tracer, 700, << "value " << value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DisabledTraceSite);

// A short message at an enabled level, opened, written and committed.
void BM_EnabledTraceSite(benchmark::State& state) {
  FixedBufferTracer tracer(800);
  int value = 42;
  for (auto _ : state) {
    ORU_TRACE(&tracer, 700, << "value " << value << " result " << oru::detail::HexValue32(0x8000004Cu));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EnabledTraceSite);

// One-character appends to an 8-bit string, across its growth steps.
void BM_AppendOneCharacter(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    oru::string8_t text;
    for (uint32_t i = 0; i < count; ++i) text.push_back('x');
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AppendOneCharacter)->Arg(15)->Arg(1000)->Arg(100000);

}  // namespace
