#include "oru_host/tm_event_sources.h"

#include "runtime/result.h"

namespace oru_host {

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
  return sources;
}

}  // namespace oru_host
