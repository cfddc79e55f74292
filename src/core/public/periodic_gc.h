// The host's periodic garbage collector and its signal, and the controller
// logic that has the host make the collector.
#pragma once

#include <cstdint>

#include "core/public/vpn_connection.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

// The host's periodic garbage collector: getting it is the whole request.
struct IPeriodicGarbageCollector : oru::IObject {
  static constexpr oru::iid_t iid = 0x4E2020FD;

 protected:
  ~IPeriodicGarbageCollector() = default;
};

// What tells the controller when to ask: the VPN connection's state events,
// through the VPN connection's subscription.
using IPeriodicGcHostEvents = vpn::IVpnConnectionStateEvents;
using IPeriodicGcHostEventsSubscription = vpn::IVpnConnectionStateSubscription;

struct IPeriodicGcController : oru::IObject {
  static constexpr oru::iid_t iid = 0x5E74101D;

  // Makes the collector unless it exists: 0, or the failure to get it.
  virtual oru::result_t StartController() = 0;  // slot 3

 protected:
  ~IPeriodicGcController() = default;
};
