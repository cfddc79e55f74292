/*
 * Implements the small objects behind the benchmark interfaces and hands them out through factory
 * functions, so callers see only interface pointers. Sinks and logics are made on the heap and
 * given up through Release, while the null answer and the line sink are single static objects that
 * callers borrow.
 */
#include "bench_objects.h"

#include <benchmark/benchmark.h>

#include "runtime/object_impl.h"

namespace bench {

namespace {

using product_platform::LogicBaseImpl;
using product_platform::LogicContext;
using product_platform::LogicImpl;
using product_platform::Served;

class CountingSink final : public oru::UncountedObjectImpl<IBenchEvents> {
 public:
  explicit CountingSink(uint64_t* sum) : m_sum(sum) {}
  // Several sinks may share one sum: eight of them given the value 1 add 8 per event.
  void OnTick(uint32_t value) override { *m_sum += value; }

 private:
  // Private, so that outside code cannot delete a sink directly and has to use Release.
  ~CountingSink() override = default;
  // Not owned; the variable must outlive the sink.
  uint64_t* m_sum;
};

class NullAnswerImpl final : public INullAnswer {
 public:
  char* Open(uint32_t level) override {
    benchmark::DoNotOptimize(level);
    return nullptr;
  }
};

class DiscardingLineSinkImpl final : public ILineSink {
 public:
  void Commit(const char* line, uint32_t length) override {
    // Marks the arguments as used, so the compiler cannot drop the work that produced them.
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(length);
  }
};

class BenchServiceLogic final : public LogicImpl<LogicBaseImpl, Served<IBenchService>> {
 public:
  explicit BenchServiceLogic(LogicContext* context) : LogicImpl(context, "bench.Service") {}
  void AcquireDependencies() override {}
  uint32_t Value() override { return 42; }
};

class SyntheticLogic final : public LogicImpl<LogicBaseImpl> {
 public:
  explicit SyntheticLogic(LogicContext* context) : LogicImpl(context, "bench.Synthetic") {}
  void AcquireDependencies() override {}
};

}  // namespace

IBenchEvents* NewCountingSink(uint64_t* sum) { return new CountingSink(sum); }

INullAnswer& NullAnswer() {
  // Built on the first call and shared by later callers, who must not delete it.
  static NullAnswerImpl answer;
  return answer;
}

ILineSink& DiscardingLineSink() {
  static DiscardingLineSinkImpl sink;
  return sink;
}

product_platform::ILogic** CreateBenchServiceLogic(product_platform::ILogic** out, LogicContext* context) {
  return product_platform::CreateLogic<BenchServiceLogic>(out, context);
}

product_platform::ILogic* NewSyntheticLogic(LogicContext* context) { return new SyntheticLogic(context); }

product_platform::ILogic** CreateSyntheticLogic(product_platform::ILogic** out, LogicContext* context) {
  *out = NewSyntheticLogic(context);
  return out;
}

}  // namespace bench
