// Watches the performance monitor's registry branch: when another program
// changes "TraceReady" there, the four settings values of the branch go to
// the performance monitor service through the host's service manager, or,
// while the service cannot trace, the branch is told tracing is off.
// SynchronizeSettings writes the settings in force into the branch.
//
// Threading: the registry callback runs on the registry monitor's thread;
// the last "TraceReady" value is touched only there after construction.
// The destructor waits until the callback no longer runs.
#pragma once

#include "diagnostics/public/performance_monitor.h"
#include "diagnostics/public/registry_monitor.h"
#include "diagnostics/rdu_settings_storage.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

class RDUManagerImpl final : public oru::LocatorObjectImpl<IRDUManager> {
 public:
  // Reads the "TraceReady" baseline and starts watching the branch; a
  // missing branch or marker fails the creation.
  explicit RDUManagerImpl(oru::IServiceLocator* locator);
  ~RDUManagerImpl() override;

  oru::result_t SynchronizeSettings(const PerfmonServiceSettings* settings) override;
  void Reserved4() override {}

 private:
  void MakeRegistryMonitor();
  void OnTraceSettingsUpdated();
  bool IsReadyKeyUpdated();
  bool IsTracingAvailable();
  void UpdatePerformanceMonitorServiceSettings(const PerfmonServiceSettings& settings);

  oru::objptr_t<registry_monitor::IRegistryMonitor> m_monitor;
  uint32_t m_observerId = 0;
  oru::objptr_t<IRDUSettingsStorage> m_storage;
  uint32_t m_lastReady = 0;
};

}  // namespace product::performance
