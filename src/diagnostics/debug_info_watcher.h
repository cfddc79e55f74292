// The debug information watcher's component: subscribed to the host's trace
// settings from its creation to its destruction, it tells every sink of each
// change.
#pragma once

#include <memory>

#include "diagnostics/public/debug_info_watcher.h"
#include "diagnostics/trace_settings_events_proxy.h"
#include "runtime/interface_helpers.h"

namespace halcor_common {

class DebugInfoWatcherImpl final : public oru::LocatorObjectImpl<product_info::IDebugInfoWatcher> {
 public:
  explicit DebugInfoWatcherImpl(oru::IServiceLocator* locator);
  ~DebugInfoWatcherImpl() override;
  DebugInfoWatcherImpl(const DebugInfoWatcherImpl&) = delete;
  DebugInfoWatcherImpl& operator=(const DebugInfoWatcherImpl&) = delete;

  oru::result_t Subscribe(product_info::IDebugInfoWatcherEvents* sink) override;
  oru::result_t Unsubscribe(product_info::IDebugInfoWatcherEvents* sink) override;

 private:
  oru::objptr_t<product_platform::ITraceSettingsSubscription> m_subscription;
  std::shared_ptr<DebugInfoSinks> m_sinks;
  oru::objptr_t<TraceSettingsEventsProxy> m_proxy;
};

}  // namespace halcor_common
