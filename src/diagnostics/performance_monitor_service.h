// The performance monitor's service: keeps the tracing settings, applies them
// to the tracing logic once it is there, and obtains the logic again after an
// update of the "PERF" component.
//
// Threading: SetSettings, GetSettings, OnComponentUpdated and the release of
// the logic in Shutdown run under the lock; the runtime state is atomic.
#pragma once

#include <atomic>
#include <mutex>

#include "diagnostics/perfmon_update_process_events_handler.h"
#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

// A subscription to the updater's run events and the sink it subscribed.
class UpdateEventsSubscription {
 public:
  // The subscription of `locator`: its failure, 0x80000067 while in use, or
  // the subscribe result.
  oru::result_t Subscribe(oru::IServiceLocator* locator, oru::IObject* sink);
  // Unsubscribes what was subscribed; 0 when nothing was.
  oru::result_t Reset();

 private:
  oru::objptr_t<updater::IUpdateProcessEventsSubscription> m_subscription;
  oru::IObject* m_sink = nullptr;
};

class PerformanceMonitorServiceImpl final
    : public oru::LocatorObjectImpl<IPerformanceMonitorService, IPerformanceMonitorServiceConstruct,
                                    IPerformanceMonitorServiceSettings, IPerformanceMonitorUpdateProcessEvents,
                                    oru::IShutdown> {
 public:
  explicit PerformanceMonitorServiceImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}
  ~PerformanceMonitorServiceImpl() override;

  oru::result_t Construct(const PerfmonServiceSettings* settings) override;
  oru::result_t Start() override;
  oru::result_t GetRuntimeState(uint32_t* state) override;
  oru::result_t SetSettings(const PerfmonServiceSettings* settings) override;
  oru::result_t GetSettings(PerfmonServiceSettings* out) override;
  oru::result_t OnComponentUpdated() override;
  oru::result_t Shutdown() override;

 private:
  void RegisterServiceForPerfUpdateEvents();
  oru::result_t InitializePerfmonTraceLogic();
  void ApplySettingsToTracerLogic(const PerfmonServiceSettings& settings);

  PerfmonServiceSettings m_settings;
  std::mutex m_lock;
  oru::objptr_t<IPerfmonTracerLogic> m_logic;
  std::atomic<uint32_t> m_state{kPerfmonUnavailable};
  oru::objptr_t<PerfmonUpdateProcessEventsHandlerImpl> m_handler;
  UpdateEventsSubscription m_subscription;
};

// The module-wide trace of a runtime state.
void TracePerfmonRuntimeState(uint32_t state) noexcept;

}  // namespace product::performance
