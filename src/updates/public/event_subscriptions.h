// The subscriptions to events that logics of many subsystems follow, each
// with the events id it is booked under: for the module's own events the
// subscription id is the events id XOR 0x7C33C70A; the host updater's run
// events come through the updater's own subscription interface.
//
//   oru::result_t rc = SubscribeEvents<kUpdateProcessEventsSubscription>(*this, sink);
//
// asks the logic's service locator for the subscription interface (class id
// 0), subscribes the sink there (a refusing interface is released again) and
// books the subscription with the logic, which undoes it when the logic is
// released and traces "Failed to subscribe events " for a failure. The answer
// is the locator's or the interface's failure, else the booking's.
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace updates {

// The id to ask for, the events id to book under, and the interface the
// answer is called through: the factory container answers the module's own
// subscription ids with its event dispatcher (interface 0x1473B2A4); a host
// subscription interface is itself.
struct EventsSubscription {
  oru::iid_t subscription_iid;
  oru::iid_t events_iid;
  oru::iid_t interface_iid;
};

inline constexpr oru::iid_t kEventsDispatcherInterface = 0x1473B2A4;

// IProductSettingsChangedEvents: the BL settings changed.
inline constexpr EventsSubscription kBlSettingsChangedSubscription{0x05476A55, 0x7974AD5F,
                                                                   kEventsDispatcherInterface};
// Task settings changed in the user interface (task name, old and new task
// settings).
inline constexpr EventsSubscription kSettingsChangedByUiSubscription{0x56EF70EF, 0x2ADCB7E5,
                                                                     kEventsDispatcherInterface};
// The initialisation notification: once per start of the product, after the
// start-up event.
inline constexpr EventsSubscription kInitializationSubscription{0x70CC2FA3, 0x0CFFE8A9, kEventsDispatcherInterface};
// updater::IUpdateProcessEvents, through the host updater's
// updater::IUpdateProcessEventsSubscription.
inline constexpr EventsSubscription kUpdateProcessEventsSubscription{0x932D78D5, 0xD88596DA, 0x932D78D5};
// ITaskSettingsChangedEvents: the settings record of a profile may be
// customised.
inline constexpr EventsSubscription kTaskSettingsCustomizeSubscription{0x6CBA0A68, 0x1089CD62,
                                                                       kEventsDispatcherInterface};

// `Logic` is a logic over the logic base (its SubscribeThrough).
template <EventsSubscription S, class Logic>
oru::result_t SubscribeEvents(Logic& logic, oru::IObject* sink, int32_t* out_id = nullptr) {
  return logic.template SubscribeThrough<product_platform::ISinkSubscription<S.interface_iid>>(
      S.events_iid, S.subscription_iid, sink, out_id);
}

}  // namespace updates
