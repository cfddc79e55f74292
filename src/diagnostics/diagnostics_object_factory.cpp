#include "diagnostics/diagnostics_object_factory.h"

#include "runtime/result.h"

namespace diagnostics {

// The monitors' components are answered here once they exist.
oru::result_t GetPerformanceMonitorObjectFactory(oru::IServiceLocator*, uint32_t, oru::IObjectFactory** out) {
  *out = nullptr;
  return oru::eNotImplemented;
}

oru::result_t GetRegistryMonitorObjectFactory(oru::IServiceLocator*, uint32_t, oru::IObjectFactory** out) {
  *out = nullptr;
  return oru::eNotImplemented;
}

}  // namespace diagnostics
