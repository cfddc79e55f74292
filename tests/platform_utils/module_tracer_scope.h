// Makes a test's tracer the module tracer for a scope.
#pragma once

#include "runtime/module_tracer.h"
#include "runtime/objptr.h"

namespace oru::test {

class ScopedModuleTracer {
 public:
  explicit ScopedModuleTracer(ITracer* tracer) : m_previous(detail::GetModuleTracerHolder()) {
    detail::GetModuleTracerHolder() = objptr_t<ITracer>::share(tracer);
  }
  ~ScopedModuleTracer() { detail::GetModuleTracerHolder() = m_previous; }
  ScopedModuleTracer(const ScopedModuleTracer&) = delete;
  ScopedModuleTracer& operator=(const ScopedModuleTracer&) = delete;

 private:
  objptr_t<ITracer> m_previous;
};

}  // namespace oru::test
