// The factory container's event dispatchers, one per events interface, and
// the rule by which the ids of an events interface E are derived:
//   subscription id S = E ^ 0x7C33C70A (asked for to subscribe),
//   firing id       D = E ^ 0x9BE8FE34 (asked for to fire),
//   and D ^ 0xE7DB393E = S.
// A dispatcher is an EventSinkList behind the subscription interface
// 0x1473B2A4; firing parties deliver over its sinks with FireEvent
// (fire_event.h). Counts in the module object count. Thread-safe.
#pragma once

#include "runtime/event_sink_list.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace product_platform {

inline constexpr oru::iid_t kSubscriptionIdMask = 0x7C33C70A;
inline constexpr oru::iid_t kFiringIdMask = 0x9BE8FE34;
inline constexpr oru::iid_t kFiringToSubscriptionMask = 0xE7DB393E;

constexpr oru::iid_t SubscriptionIdOf(oru::iid_t events_iid) noexcept { return events_iid ^ kSubscriptionIdMask; }
constexpr oru::iid_t FiringIdOf(oru::iid_t events_iid) noexcept { return events_iid ^ kFiringIdMask; }
constexpr oru::iid_t SubscriptionIdOfFiringId(oru::iid_t firing_iid) noexcept {
  return firing_iid ^ kFiringToSubscriptionMask;
}
constexpr oru::iid_t EventsIdOfSubscriptionId(oru::iid_t subscription_iid) noexcept {
  return subscription_iid ^ kSubscriptionIdMask;
}

// The dispatcher's own subscription interface.
using IEventsDispatcher = ISinkSubscription<0x1473B2A4>;

class EventsDispatcher final
    : public oru::ObjectImpl<oru::OutUntouchedOnMiss, SinkSubscriptionImpl<IEventsDispatcher>> {
  using Base = oru::ObjectImpl<oru::OutUntouchedOnMiss, SinkSubscriptionImpl<IEventsDispatcher>>;

 public:
  static oru::objptr_t<EventsDispatcher> Create();

  // 0 and 0x1473B2A4 answer the dispatcher; so does 0x1473B2A4's firing id
  // 0xF3A88B9A. Any other id: 0x80000001, out untouched.
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override;

  IEventsDispatcher* AsInterface() noexcept { return this; }
  // The dispatcher behind an interface pointer that the container handed out.
  static EventsDispatcher* FromInterface(IEventsDispatcher* dispatcher) noexcept {
    return static_cast<EventsDispatcher*>(static_cast<SinkSubscriptionImpl<IEventsDispatcher>*>(dispatcher));
  }

 private:
  EventsDispatcher() noexcept = default;
  ~EventsDispatcher() override = default;
};

}  // namespace product_platform
