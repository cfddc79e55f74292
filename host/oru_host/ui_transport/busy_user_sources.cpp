#include "oru_host/ui_transport/busy_user_sources.h"

#include <new>
#include <vector>

#include "runtime/result.h"

namespace oru_host {

oru::objptr_t<BusyUserSources> BusyUserSources::Create() {
  return oru::objptr_t<BusyUserSources>(new BusyUserSources());
}

oru::result_t BusyUserSources::IsFeatureEnabled(const oru::string8_t& name) {
  std::lock_guard lock(m_mutex);
  if (m_flags_failure < 0) return m_flags_failure;
  const auto found = m_flags.find(std::string(name.c_str(), name.size()));
  return found != m_flags.end() && found->second ? oru::sOk : oru::sFalse;
}

oru::result_t BusyUserSources::GetFeatureState(const oru::string8_t& name, uint32_t* state) {
  if (state == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_states_failure < 0) return m_states_failure;
  const auto found = m_states.find(std::string(name.c_str(), name.size()));
  if (found == m_states.end()) return oru::eNotFound;
  *state = found->second;
  return oru::sOk;
}

void BusyUserSources::SetFeatureFlag(const std::string& name, bool on) {
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_flags.find(name);
    const bool before = found != m_flags.end() && found->second;
    m_flags[name] = on;
    if (before == on) return;
  }
  for (oru::IObject* sink : SinksOf<IFeatureFlagsEventsSubscription>().TakeSnapshot()) {
    static_cast<IFeatureFlagsEvents*>(sink)->OnFeatureFlagsChanged();
  }
}

void BusyUserSources::SetFeatureState(const std::string& name, uint32_t state) {
  std::vector<updates::FeatureAvailability> features;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_states.find(name);
    if (found != m_states.end() && found->second == state) return;
    m_states[name] = state;
    features.reserve(m_states.size());
    for (const auto& [feature, value] : m_states) {
      features.push_back({oru::string8_t(feature.c_str()), value});
    }
  }
  for (oru::IObject* sink : SinksOf<updates::IFeatureAvailabilitySubscription>().TakeSnapshot()) {
    static_cast<updates::IFeatureAvailabilityEvents*>(sink)->OnFeaturesChanged(features.data(), features.size());
  }
}

void BusyUserSources::FireForegroundChanged(GuiId session) {
  for (oru::IObject* sink : SinksOf<IForegroundApplicationEventsSubscription>().TakeSnapshot()) {
    static_cast<IForegroundApplicationEvents*>(sink)->OnForegroundApplicationChanged(session);
  }
}

void BusyUserSources::FailFlags(oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_flags_failure = failure;
}

void BusyUserSources::FailStates(oru::result_t failure) {
  std::lock_guard lock(m_mutex);
  m_states_failure = failure;
}

uint32_t BusyUserSources::FeatureFlagSinks() const {
  return static_cast<uint32_t>(SinksOf<IFeatureFlagsEventsSubscription>().TakeSnapshot().size());
}
uint32_t BusyUserSources::FeatureStateSinks() const {
  return static_cast<uint32_t>(SinksOf<updates::IFeatureAvailabilitySubscription>().TakeSnapshot().size());
}
uint32_t BusyUserSources::ForegroundSinks() const {
  return static_cast<uint32_t>(SinksOf<IForegroundApplicationEventsSubscription>().TakeSnapshot().size());
}

oru::result_t RegisterBusyUserSources(ServiceLocator& locator, oru::objptr_t<BusyUserSources>* sources) {
  oru::objptr_t<BusyUserSources> made;
  try {
    made = BusyUserSources::Create();
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  const std::pair<oru::iid_t, oru::IObject*> rows[] = {
      {IFeatureFlags::iid, static_cast<IFeatureFlags*>(made.get())},
      {IFeatureStateProvider::iid, static_cast<IFeatureStateProvider*>(made.get())},
      {IFeatureFlagsEventsSubscription::iid, static_cast<IFeatureFlagsEventsSubscription*>(made.get())},
      {updates::IFeatureAvailabilitySubscription::iid,
       static_cast<updates::IFeatureAvailabilitySubscription*>(made.get())},
      {IForegroundApplicationEventsSubscription::iid,
       static_cast<IForegroundApplicationEventsSubscription*>(made.get())},
  };
  for (const auto& [iid, object] : rows) {
    const oru::result_t rc = locator.Register(iid, object);
    if (rc < 0) return rc;
  }
  if (sources != nullptr) *sources = made;
  return oru::sOk;
}

}  // namespace oru_host
