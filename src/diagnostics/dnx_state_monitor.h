// Passes the cloud network's access state on to the performance monitor's
// controller as a membership: only "Disabled" ends it.
#pragma once

#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

class DnxStateEventsHandler final : public oru::LocatorObjectImpl<product::dnx::IDnxAccessStateEvents> {
 public:
  // Without the controller the creation fails.
  explicit DnxStateEventsHandler(oru::IServiceLocator* locator);

  oru::result_t OnStateChanged(const product::dnx::DnxAccessState* state) override;

 private:
  oru::objptr_t<IPerformanceMonitorController> m_controller;
};

class DnxStateMonitorImpl final : public oru::LocatorObjectImpl<IDnxStateMonitor> {
 public:
  // Subscribes to the access-state events; a failure fails the creation.
  explicit DnxStateMonitorImpl(oru::IServiceLocator* locator);
  ~DnxStateMonitorImpl() override;

 private:
  oru::objptr_t<DnxStateEventsHandler> m_handler;
  oru::objptr_t<product::dnx::IDnxAccessStateSubscription> m_subscription;
};

}  // namespace product::performance
