#include "oru_host/ui_transport/tm_event_sources.h"

#include "runtime/result.h"

namespace oru_host {

namespace {

// What slot 6 hands out: only its identity matters.
class SubscriptionHandle final : public oru::UncountedObjectImpl<oru::IObject> {};

}  // namespace

oru::result_t SettingsChangeSourceImpl::Unsubscribe(oru::IObject* sink_or_handle) {
  if (sink_or_handle == nullptr) return oru::eInvalidArgument;
  NamedSubscription removed;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_named.begin(); it != m_named.end(); ++it) {
      if (it->handle.get() != sink_or_handle) continue;
      removed = std::move(*it);
      m_named.erase(it);
      break;
    }
  }
  // The sink is let go outside the lock: its release may end its owner.
  if (removed.handle) return oru::sOk;
  return product_platform::SinkSubscriptionImpl<ISettingsChangeSource>::Unsubscribe(sink_or_handle);
}

oru::result_t SettingsChangeSourceImpl::SubscribeServiceSettings(const char16_t* service_name, oru::IObject* sink,
                                                                 oru::IObject** handle) {
  if (service_name == nullptr || sink == nullptr || handle == nullptr) return oru::eInvalidArgument;
  *handle = nullptr;
  NamedSubscription entry;
  entry.name = service_name;
  entry.handle = oru::objptr_t<oru::IObject>(new SubscriptionHandle());
  entry.sink = oru::objptr_t<ISettingsChangeSink>::share(static_cast<ISettingsChangeSink*>(sink));
  oru::IObject* given = entry.handle.get();
  {
    std::lock_guard lock(m_mutex);
    m_named.push_back(std::move(entry));
  }
  given->AddRef();
  *handle = given;
  return oru::sOk;
}

void SettingsChangeSourceImpl::FireServiceSettingsChanged(const char16_t* service_name,
                                                const oru::anydescrptr_holder_t<>& settings) {
  if (service_name == nullptr) return;
  std::vector<oru::objptr_t<ISettingsChangeSink>> sinks;
  {
    std::lock_guard lock(m_mutex);
    for (const NamedSubscription& entry : m_named) {
      if (entry.name == service_name) sinks.push_back(entry.sink);
    }
  }
  for (const auto& sink : sinks) sink->OnServiceSettingsChanged(service_name, &settings);
}

uint32_t SettingsChangeSourceImpl::ServiceSettingsSinks() const {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(m_named.size());
}

oru::objptr_t<TmEventSources> TmEventSources::Create() { return oru::objptr_t<TmEventSources>(new TmEventSources()); }

uint32_t TmEventSources::SettingsChangeSinks() const {
  return static_cast<uint32_t>(SinksOf<ISettingsChangeSource>().TakeSnapshot().size());
}
uint32_t TmEventSources::ServiceConfigurationSinks() const {
  return static_cast<uint32_t>(SinksOf<IServiceConfigurationSource>().TakeSnapshot().size());
}
uint32_t TmEventSources::TaskConfigurationSinks() const {
  return static_cast<uint32_t>(SinksOf<ITaskConfigurationSource>().TakeSnapshot().size());
}

oru::result_t TmEventSources::FireServiceConfigured(const char16_t* service_name, uintptr_t value) {
  oru::result_t rc = oru::sOk;
  for (oru::IObject* sink : SinksOf<IServiceConfigurationSource>().TakeSnapshot()) {
    rc = static_cast<IServiceConfigurationSink*>(sink)->OnServiceConfigured(service_name, value);
  }
  return rc;
}

void TmEventSources::FireSettingsChange(uintptr_t first, uintptr_t second, uintptr_t third) {
  for (oru::IObject* sink : SinksOf<ISettingsChangeSource>().TakeSnapshot()) {
    static_cast<ISettingsChangeSink*>(sink)->OnSettingsChange(first, second, third);
  }
}

oru::result_t TmEventSources::FireTaskConfigurationChanged(const TaskConfigurationProfile& profile,
                                                           const TaskConfigurationRecord& now,
                                                           const TaskConfigurationRecord& before,
                                                           const TaskConfigurationInitiator& initiator) {
  oru::result_t first_failure = oru::sOk;
  for (oru::IObject* sink : SinksOf<ITaskConfigurationSource>().TakeSnapshot()) {
    const oru::result_t rc =
        static_cast<ITaskConfigurationSink*>(sink)->OnTaskConfigurationChanged(0, &profile, 0, &now, &before,
                                                                              &initiator);
    if (oru::Failed(rc) && oru::Succeeded(first_failure)) first_failure = rc;
  }
  return first_failure;
}

oru::objptr_t<TmEventSources> RegisterTmEventSources(ServiceLocator& locator) {
  oru::objptr_t<TmEventSources> sources = TmEventSources::Create();
  if (locator.Register(ISettingsChangeSource::iid, static_cast<ISettingsChangeSource*>(sources.get())) < 0 ||
      locator.Register(IServiceConfigurationSource::iid, static_cast<IServiceConfigurationSource*>(sources.get())) <
          0 ||
      locator.Register(ITaskConfigurationSource::iid, static_cast<ITaskConfigurationSource*>(sources.get())) < 0) {
    return {};
  }
  locator.SetServiceSettingsListener(
      [sources](const char16_t* name, const oru::anydescrptr_holder_t<>& settings) {
        sources->FireServiceSettingsChanged(name, settings);
      });
  return sources;
}

}  // namespace oru_host
