#include "diagnostics/diagnostics_object_factory.h"

#include "diagnostics/debug_info_watcher.h"
#include "diagnostics/public/registry_monitor.h"
#include "diagnostics/registry_monitor_factory.h"
#include "runtime/object_factory.h"
#include "runtime/result.h"

namespace diagnostics {

// The monitors' components are answered here once they exist.
oru::result_t GetPerformanceMonitorObjectFactory(oru::IServiceLocator*, uint32_t, oru::IObjectFactory** out) {
  *out = nullptr;
  return oru::eNotImplemented;
}

oru::result_t GetRegistryMonitorObjectFactory(oru::IServiceLocator* locator, uint32_t class_id,
                                              oru::IObjectFactory** out) {
  if (class_id == registry_monitor::kRegistryMonitorFactoryClassId) {
    return oru::MakeGenericObjectFactory<registry_monitor::RegistryMonitorFactoryImpl>(locator, out);
  }
  *out = nullptr;
  return oru::eNotImplemented;
}

oru::result_t CreateDebugInfoWatcherFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out) {
  return oru::MakeGenericObject2Factory<halcor_common::DebugInfoWatcherImpl>(locator, out);
}

}  // namespace diagnostics
