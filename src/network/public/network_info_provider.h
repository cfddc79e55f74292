// The host's network information provider: its subscription (0x77EBBAC7)
// and the events it sends (0x0CD9D143) when the configuration of the
// network adapters or a connection changes, with the adapter and connection
// records it hands out (named fields; only those the logics read).
#pragma once

#include <array>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace network {

namespace address_family {
inline constexpr uint32_t kIpv4 = 4;
inline constexpr uint32_t kIpv6 = 6;
}  // namespace address_family

// IPv4: a host-order 32-bit value in the first four bytes; IPv6: the bytes
// reversed, as the statistics records keep them.
struct NetworkAddressEntry {
  std::array<uint8_t, 16> address{};
  uint32_t family = 0;
};

struct NetworkDefaultAddress {
  NetworkAddressEntry address;
  uint32_t prefixLength = 0;
};

namespace connection_state {
inline constexpr uint32_t kConnected = 0x1;
}  // namespace connection_state

// One connection of an adapter; a wireless one is named by its SSID.
struct NetworkConnectionInfo {
  oru::string16_t name;
  oru::vector_t<NetworkDefaultAddress> defaultAddresses;
  oru::vector_t<NetworkAddressEntry> dnsServers;
  oru::vector_t<NetworkAddressEntry> dhcpServers;
  oru::vector_t<NetworkAddressEntry> gateways;
  uint32_t state = 0;
};

namespace adapter_type {
inline constexpr uint32_t kOther = 0;
inline constexpr uint32_t kEthernet = 1;
inline constexpr uint32_t kWireless = 3;
}  // namespace adapter_type

// One adapter as the provider reports it.
struct NetworkAdapterInfo {
  oru::string16_t name;
  uint32_t type = adapter_type::kOther;
  oru::vector_t<uint8_t> physicalAddress;
  oru::vector_t<NetworkConnectionInfo> connections;
};
using NetworkAdapterList = oru::vector_t<NetworkAdapterInfo>;

struct INetworkInfoProviderEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x0CD9D143;

  // The adapters or their addresses changed.
  virtual oru::result_t OnConfigurationChanged(const NetworkAdapterList* adapters) = 0;                   // slot 3
  virtual oru::result_t OnNewConnection(const NetworkAdapterInfo* adapter) = 0;                         // slot 4
  virtual oru::result_t OnConnectionConnectedStateChanged(const NetworkAdapterInfo* adapter) = 0;       // slot 5
  virtual oru::result_t OnConnectionPhysicalAddressArrived(const NetworkAdapterInfo* adapter) = 0;      // slot 6
  virtual oru::result_t OnConnectionPhysicalAddressChanged(const NetworkAdapterInfo* adapter) = 0;      // slot 7
  virtual oru::result_t OnNetworkAdapterStatusChanged(const NetworkAdapterInfo* adapter) = 0;           // slot 8

 protected:
  ~INetworkInfoProviderEvents() = default;
};

using INetworkInfoProviderEventsSubscription = product_platform::ISinkSubscription<0x77EBBAC7>;

}  // namespace network
