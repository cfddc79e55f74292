#include "diagnostics/trace_settings_events_proxy.h"

#include "runtime/trace_stream.h"

namespace halcor_common {

oru::result_t TraceSettingsEventsProxy::OnChanged() {
  ORU_TRACE(m_tracer.get(), 700, << "halcor_common::TraceSettingsEventsProxy::OnChanged\tTrace settings has changed");
  // A sink's answer cannot stop the others being told.
  m_sinks->Walk([](product_info::IDebugInfoWatcherEvents* sink) { sink->OnDebugInfoChanged(); });
  return 0;
}

}  // namespace halcor_common
