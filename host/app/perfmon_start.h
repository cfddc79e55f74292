// The performance monitor in ztr-service: its registry branch seeded as an
// installer would leave it, and its objects made at start-up and kept while
// the product runs. Monitoring is not requested and tracing is off until
// the host is told otherwise.
//
// Threading: on the program's main thread.
#pragma once

#include <functional>
#include <string>

#include "diagnostics/public/performance_monitor.h"
#include "module/public/module_entry.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "win32/registry/registry.h"

namespace ztr_app {

// The branch below HKEY_LOCAL_MACHINE.
inline constexpr const char16_t* kRduKey =
    u"Software\\MorvaneLab\\ZTR21.3\\profiles\\PerformanceMonitorService\\RDU\\settings";

// When the branch is missing: made with TraceState, TraceLevel, TraceType,
// MaximumRotationFileSizeInMb and TraceReady, each REG_DWORD 0. A branch
// that is there is left as it is. 0, or the first failing call's Win32
// error.
win32::LSTATUS SeedRduKey(win32::RegistryStore& store);

class PerformanceMonitorObjects {
 public:
  using Reporter = std::function<void(const std::string& line)>;

  // Makes the service (constructed with tracing off, then started) and the
  // controller as the locator's shared services, and the cloud-network state
  // monitor and the RDU manager by class id through `get_factory`. A failure
  // is reported through `say` and leaves that object out; 0 when all four
  // were made.
  int Start(oru::IServiceLocator* locator, module_entry::GetObjectFactoryFn get_factory, const Reporter& say);
  // Releases what Start made, the RDU manager first. Before the locator
  // releases its kept objects.
  void Release();

 private:
  oru::objptr_t<product::performance::IPerformanceMonitorService> m_service;
  oru::objptr_t<product::performance::IPerformanceMonitorController> m_controller;
  oru::objptr_t<oru::IObject> m_dnx_state_monitor;
  oru::objptr_t<product::performance::IRDUManager> m_rdu_manager;
};

}  // namespace ztr_app
