// The host's event sources of the task-manager events: settings changes
// (0x7869F3FD), the configuration of the product's services (0x2ED24D40)
// and changes of a task's on/off state and run level (0x348A4CB5). Each
// keeps its subscribers; the host (or a test) fires through it. Without the
// first two the task-manager events, and so the core, cannot start.
//
// Host objects: not part of the module object count. Thread-safe; sinks are
// called outside any lock, on the caller's thread.
//
// RegisterTmEventSources also has the service manager tell the settings
// source of every stored change, so the by-name subscribers of a service hear
// each change on the writer's thread, after the manager has left its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/tm_host_sources.h"

namespace oru_host {

// The settings-change source: the sinks of slot 3, and the by-name
// subscriptions of slot 6. Its slot 4 is its own: the other sources' slot 4
// (same signature) must not reach it.
class SettingsChangeSourceImpl : public product_platform::SinkSubscriptionImpl<ISettingsChangeSource> {
 public:
  // A null name or sink: 0x80000046.
  oru::result_t Unsubscribe(oru::IObject* sink_or_handle) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t SubscribeServiceSettings(const char16_t* service_name, oru::IObject* sink,
                                         oru::IObject** handle) override;
  // Slot 4 of every sink subscribed to `service_name`, in subscription order.
  void FireServiceSettingsChanged(const char16_t* service_name, const oru::anydescrptr_holder_t<>& settings);
  uint32_t ServiceSettingsSinks() const;

 protected:
  SettingsChangeSourceImpl() = default;
  ~SettingsChangeSourceImpl() = default;

 private:
  struct NamedSubscription {
    std::u16string name;
    oru::objptr_t<oru::IObject> handle;
    oru::objptr_t<ISettingsChangeSink> sink;
  };
  mutable std::mutex m_mutex;
  std::vector<NamedSubscription> m_named;
};

class TmEventSources final
    : public oru::UncountedObjectImpl<SettingsChangeSourceImpl,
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
