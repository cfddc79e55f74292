// Passes each change of the host's trace settings on to the debug
// information watcher's sinks.
#pragma once

#include <memory>

#include "diagnostics/public/debug_info_watcher.h"
#include "runtime/event_dispatcher2.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace halcor_common {

using DebugInfoSinks = oru::EventDispatcher2<product_info::IDebugInfoWatcherEvents>;

class TraceSettingsEventsProxy final : public oru::ObjectImpl<product_platform::ITraceSettingsEvents> {
 public:
  TraceSettingsEventsProxy(oru::ITracer* tracer, std::shared_ptr<DebugInfoSinks> sinks)
      : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)), m_sinks(std::move(sinks)) {}

  oru::result_t OnChanged() override;

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  std::shared_ptr<DebugInfoSinks> m_sinks;
};

}  // namespace halcor_common
