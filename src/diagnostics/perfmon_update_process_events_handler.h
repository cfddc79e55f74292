// Tells the performance monitor's service (its owner) that the updatable
// component "PERF" was updated.
#pragma once

#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

class PerfmonUpdateProcessEventsHandlerImpl final
    : public oru::LocatorObjectImpl<IPerfmonUpdateProcessEventsHandler> {
 public:
  // `target` owns the handler and is kept without a reference.
  PerfmonUpdateProcessEventsHandlerImpl(oru::IServiceLocator* locator, IPerformanceMonitorUpdateProcessEvents* target);
  ~PerfmonUpdateProcessEventsHandlerImpl() override;

  oru::result_t OnUpdateStarted() override { return 0; }
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent* component) override;
  oru::result_t OnUpdateFinished(bool) override { return 0; }

 private:
  IPerformanceMonitorUpdateProcessEvents* m_target;
};

}  // namespace product::performance
