// Tells the performance monitor's service or controller (its owner) that the
// updatable component "PERF" was updated.
//
// Threading: the host delivers on its own threads and may hold the handler
// past its unsubscription; the owner detaches it before it goes, which waits
// for a delivery in progress.
#pragma once

#include <mutex>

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

  // No update reaches the owner once it has returned.
  void Detach() noexcept;

 private:
  std::mutex m_lock;
  IPerformanceMonitorUpdateProcessEvents* m_target;  // under m_lock; null once detached
};

}  // namespace product::performance
