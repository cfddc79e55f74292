// The host's network information provider: its subscription (0x77EBBAC7)
// and the events it sends (0x0CD9D143) when the configuration of the
// network adapters or a connection changes.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network {

// One adapter as the provider reports it.
struct NetworkAdapterInfo {
  oru::string16_t name;
  oru::vector_t<oru::string16_t> addresses;
  uint32_t status = 0;
};
using NetworkAdapterList = oru::vector_t<NetworkAdapterInfo>;

struct INetworkInfoProviderEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x0CD9D143;

  // The adapters or their addresses changed.
  virtual oru::result_t OnConfigurationChanged(const NetworkAdapterList* adapters) = 0;  // slot 3
  virtual oru::result_t OnNewConnection(const void* connection) = 0;                   // slot 4
  virtual oru::result_t OnConnectionConnectedStateChanged(const void* connection) = 0;  // slot 5
  virtual oru::result_t OnConnectionPhysicalAddressArrived(const void* connection) = 0;  // slot 6
  virtual oru::result_t OnConnectionPhysicalAddressChanged(const void* connection) = 0;  // slot 7
  virtual oru::result_t OnNetworkAdapterStatusChanged(const NetworkAdapterInfo* adapter) = 0;  // slot 8

 protected:
  ~INetworkInfoProviderEvents() = default;
};

using INetworkInfoProviderEventsSubscription = product_platform::ISinkSubscription<0x77EBBAC7>;

}  // namespace network
