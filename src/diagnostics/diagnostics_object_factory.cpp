#include "diagnostics/diagnostics_object_factory.h"

#include "diagnostics/debug_info_watcher.h"
#include "diagnostics/dnx_state_monitor.h"
#include "diagnostics/os_detector.h"
#include "diagnostics/performance_monitor_controller.h"
#include "diagnostics/perfmon_session_storage.h"
#include "diagnostics/perfmon_tracer_logic.h"
#include "diagnostics/performance_monitor_service.h"
#include "diagnostics/public/registry_monitor.h"
#include "diagnostics/rdu_manager.h"
#include "diagnostics/registry_monitor_factory.h"
#include "runtime/object_factory.h"
#include "runtime/result.h"

namespace diagnostics {

oru::result_t GetPerformanceMonitorObjectFactory(oru::IServiceLocator* locator, uint32_t class_id,
                                                 oru::IObjectFactory** out) {
  if (class_id == product::performance::kPerformanceMonitorServiceClassId) {
    return oru::MakeGenericObjectFactory<product::performance::PerformanceMonitorServiceImpl>(locator, out);
  }
  if (class_id == product::performance::kPerfmonSessionStorageClassId) {
    return oru::MakeGenericObjectFactory<product::performance::PerfmonSessionStorageImpl>(locator, out);
  }
  if (class_id == product::performance::kPerformanceMonitorControllerClassId) {
    return oru::MakeGenericObjectFactory<product::performance::PerformanceMonitorControllerImpl>(locator, out);
  }
  if (class_id == product::performance::kDnxStateMonitorClassId) {
    return oru::MakeGenericObjectFactory<product::performance::DnxStateMonitorImpl>(locator, out);
  }
  if (class_id == product::performance::kOsDetectorClassId) {
    return oru::MakeGenericObjectFactory<product::performance::OsDetectorImpl>(locator, out);
  }
  if (class_id == product::performance::kPerfmonTracerLogicClassId) {
    return oru::MakeGenericObjectFactory<product::performance::PerfmonTracerLogicImpl>(locator, out);
  }
  if (class_id == product::performance::kRDUManagerClassId) {
    return oru::MakeGenericObjectFactory<product::performance::RDUManagerImpl>(locator, out);
  }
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
