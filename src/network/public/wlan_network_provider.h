// The wireless information provider as its clients see it: the list of joined
// networks, the events about them and the subscription to those events, in
// slot order.
#pragma once

#include "network/public/wlan_network.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network {

struct IWlanNetworkInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xC04DC992;
  // Appends a copy of every joined network; 0x80000063 before the provider
  // is ready, the list left alone.
  virtual oru::result_t GetConnectedNetworks(oru::vector_t<WlanNetworkInfo>& networks) = 0;  // slot 3

 protected:
  ~IWlanNetworkInfoProvider() = default;
};

struct IWlanNetworkEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xF9CE18B3;  // also the events id of the subscription
  virtual oru::result_t OnProviderInitialized() = 0;                                   // slot 3
  virtual oru::result_t OnNetworkConnected(const WlanNetworkInfo& network) = 0;         // slot 4
  virtual oru::result_t OnNetworkReputationChanged(const WlanNetworkInfo& network) = 0;  // slot 5
  virtual oru::result_t OnAccessPointChanged(const WlanNetworkInfo& network) = 0;       // slot 6
  virtual oru::result_t OnNetworkDisconnected(const WlanNetworkInfo& network) = 0;      // slot 7

 protected:
  ~IWlanNetworkEvents() = default;
};

// Subscribe (slot 3) and Unsubscribe (slot 4) of IWlanNetworkEvents sinks.
using IWlanNetworkEventsSubscription = product_platform::ISinkSubscription<0x449D5B09>;

}  // namespace network
