// Turns the performance monitor's settings into a session of the host's
// performance tracing: started, kept when unchanged, or stopped and started
// anew. What runs is always read back from the session storage.
#pragma once

#include "diagnostics/public/performance_monitor.h"
#include "runtime/interface_helpers.h"

namespace product::performance {

class PerfmonTracerLogicImpl final : public oru::LocatorObjectImpl<IPerfmonTracerLogic> {
 public:
  // Takes the tracing component and the session storage; without either the
  // creation fails.
  explicit PerfmonTracerLogicImpl(oru::IServiceLocator* locator);

  oru::result_t ChangeTracingState(const PerfmonServiceSettings* settings) override;

 private:
  void StartTracing(const PerfmonServiceSettings& settings);
  void StopTracing();

  oru::objptr_t<IRazirivurarARI> m_tracing;
  oru::objptr_t<IPerfmonSessionStorage> m_storage;
};

}  // namespace product::performance
