// The host's event sources of the task-manager events: settings changes
// (0x7869F3FD), the configuration of the product's services (0x2ED24D40)
// and changes of a task's on/off state and run level (0x348A4CB5). Each
// keeps its subscribers; the host (or a test) fires through it. Without the
// first two the task-manager events, and so the core, cannot start.
//
// Host objects: not part of the module object count. Thread-safe; sinks are
// called outside any lock, on the caller's thread.
#pragma once

#include <cstdint>

#include "oru_host/service_locator.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/tm_host_sources.h"

namespace oru_host {

class TmEventSources final
    : public oru::UncountedObjectImpl<product_platform::SinkSubscriptionImpl<ISettingsChangeSource>,
                                      product_platform::SinkSubscriptionImpl<IServiceConfigurationSource>,
                                      product_platform::SinkSubscriptionImpl<ITaskConfigurationSource>> {
 public:
  static oru::objptr_t<TmEventSources> Create();

  uint32_t SettingsChangeSinks() const;
  uint32_t ServiceConfigurationSinks() const;
  uint32_t TaskConfigurationSinks() const;

  // Slot 6 of every service-configuration sink; the last answer (0 without
  // sinks).
  oru::result_t FireServiceConfigured(const char16_t* service_name, uintptr_t value);
  void FireSettingsChange(uintptr_t first, uintptr_t second, uintptr_t third);
  // Slot 3 of every task-configuration sink; the first failure, else 0.
  oru::result_t FireTaskConfigurationChanged(const TaskConfigurationProfile& profile,
                                             const TaskConfigurationRecord& now,
                                             const TaskConfigurationRecord& before,
                                             const TaskConfigurationInitiator& initiator);

 private:
  TmEventSources() = default;
  ~TmEventSources() override = default;

  template <class Subscription>
  const product_platform::EventSinkList& SinksOf() const {
    return static_cast<const product_platform::SinkSubscriptionImpl<Subscription>*>(this)->sinks();
  }
};

// Registers the three sources under their ids; what was registered, or null
// when the locator refused.
oru::objptr_t<TmEventSources> RegisterTmEventSources(ServiceLocator& locator);

}  // namespace oru_host
