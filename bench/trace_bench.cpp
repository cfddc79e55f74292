// The costs that every trace site and every message pay, over a host tracer
// that does nothing itself so that only the module's side is measured.
#include <benchmark/benchmark.h>

#include "runtime/basic_string.h"
#include "runtime/object_impl.h"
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
