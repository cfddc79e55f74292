// The host's sources that the busy-user decider and the gaming mode consult:
// the feature flags (0xCF5935EC, their change event 0x709A2F26 through
// 0x7FB561D7), the feature states (0x26745B50, their change event 0x4E562163
// through 0x01737F5E) and the foreground-application changes of a session
// (0xDBF953D5 through 0xE4BF3E45). Linux gives the host none of these, so
// each answers what a test (or a host setting) puts; each question can be
// made to fail on demand.
//
// Host objects: not part of the module object count. Thread-safe; sinks are
// called outside the lock, on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "device_modes/public/busy_user.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/feature_availability.h"

namespace oru_host {

class BusyUserSources final
    : public oru::UncountedObjectImpl<IFeatureFlags, IFeatureStateProvider,
                                      product_platform::SinkSubscriptionImpl<IFeatureFlagsEventsSubscription>,
                                      product_platform::SinkSubscriptionImpl<updates::IFeatureAvailabilitySubscription>,
                                      product_platform::SinkSubscriptionImpl<IForegroundApplicationEventsSubscription>> {
 public:
  static oru::objptr_t<BusyUserSources> Create();

  // 0 for a flag that is on, 1 for one off or never put; the put failure
  // when one is set.
  oru::result_t IsFeatureEnabled(const oru::string8_t& name) override;
  // A null state: 0x80000046; a feature never put: 0x8000004C.
  oru::result_t GetFeatureState(const oru::string8_t& name, uint32_t* state) override;

  // A change tells the flags' sinks (slot 3); the same value again tells
  // nobody.
  void SetFeatureFlag(const std::string& name, bool on);
  // A change tells the states' sinks every feature with its state.
  void SetFeatureState(const std::string& name, uint32_t state);
  // Slot 3 of every foreground sink.
  void FireForegroundChanged(GuiId session);
  // Every later question of that kind answers `failure` (0: answers again).
  void FailFlags(oru::result_t failure);
  void FailStates(oru::result_t failure);

  uint32_t FeatureFlagSinks() const;
  uint32_t FeatureStateSinks() const;
  uint32_t ForegroundSinks() const;

 private:
  BusyUserSources() = default;
  ~BusyUserSources() override = default;

  template <class Subscription>
  const product_platform::EventSinkList& SinksOf() const {
    return static_cast<const product_platform::SinkSubscriptionImpl<Subscription>*>(this)->sinks();
  }

  mutable std::mutex m_mutex;
  std::map<std::string, bool> m_flags;
  std::map<std::string, uint32_t> m_states;
  oru::result_t m_flags_failure = oru::sOk;
  oru::result_t m_states_failure = oru::sOk;
};

// Registers one object under the five ids; *sources (may be null) gets it
// for scripting.
oru::result_t RegisterBusyUserSources(ServiceLocator& locator, oru::objptr_t<BusyUserSources>* sources = nullptr);

}  // namespace oru_host
