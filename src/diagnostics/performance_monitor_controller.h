// Decides whether performance monitoring runs: asked for, the cloud network
// usable, and a workstation edition of Windows. Monitoring runs while the
// host's monitoring interface is held; an explicit disable is final.
//
// Threading: every public operation runs under the lock.
#pragma once

#include <mutex>

#include "diagnostics/perfmon_update_process_events_handler.h"
#include "diagnostics/performance_monitor_service.h"
#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

class PerformanceMonitorControllerImpl final
    : public oru::LocatorObjectImpl<IPerformanceMonitorController, IPerformanceMonitorUpdateProcessEvents> {
 public:
  // Registers for "PERF" updates; a failure fails the creation.
  explicit PerformanceMonitorControllerImpl(oru::IServiceLocator* locator);
  ~PerformanceMonitorControllerImpl() override;

  oru::result_t SetMonitoringEnabled(bool enabled) override;
  oru::result_t SetDnxMembership(bool member) override;
  oru::result_t IsMonitoringStarted(bool* out) override;
  oru::result_t OnComponentUpdated() override;

 private:
  oru::result_t UpdateMonitoringState();
  bool ShouldOperateOnThisOs();
  oru::result_t InitPerfMon();
  oru::result_t DeinitPerfMon();

  std::recursive_mutex m_lock;
  uint32_t m_state = kNotStarted;
  bool m_requestedEnable = false;
  bool m_requestMade = false;
  bool m_dnxMember = false;
  oru::objptr_t<oru::IObject> m_monitoring;
  UpdateEventsSubscription m_subscription;
  oru::objptr_t<PerfmonUpdateProcessEventsHandlerImpl> m_handler;
};

}  // namespace product::performance
