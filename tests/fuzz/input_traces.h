// What a target's long-lived doubles record for one input (trace lines, the
// texts an environment was asked), forgotten when the input ends: what an
// input allocates is gone by its end, so the doubles do not grow run after
// run and libFuzzer's leak check does not scan the heap after every input.
#pragma once

#include "doubles/fake_environment.h"
#include "doubles/memory_tracer.h"

namespace ztr_fuzz {

class InputTraces {
 public:
  explicit InputTraces(oru::test::MemoryTracer& tracer, oru::test::FakeEnvironment* environment = nullptr)
      : m_tracer(tracer), m_environment(environment) {}
  ~InputTraces() {
    m_tracer.ClearRecords();
    if (m_environment != nullptr) m_environment->ForgetAsked();
  }
  InputTraces(const InputTraces&) = delete;
  InputTraces& operator=(const InputTraces&) = delete;

 private:
  oru::test::MemoryTracer& m_tracer;
  oru::test::FakeEnvironment* m_environment;
};

}  // namespace ztr_fuzz
