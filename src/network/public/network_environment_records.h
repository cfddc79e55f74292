// The records in which the network environment of a joined network is told:
// its access point and the IPv4 and IPv6 configuration of its adapter. The
// Wi-Fi statistics carry them, and so does the cloud reputation request.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/vector.h"

namespace network {

struct AccessPointInfo {
  oru::string8_t ssid;  // UTF-8, or the broadcast bytes
  oru::vector_t<uint8_t> bssid;
  uint32_t authentication = 0;  // one bit, 0 for an unknown value
  uint32_t cipher = 0;          // one bit, 0 for an unknown value
  uint8_t signalQuality = 0;
};

// Host byte order: a.b.c.d is a·2^24 + b·2^16 + c·2^8 + d; 0 is unset.
struct Ipv4AddressConfig {
  uint32_t gateway = 0;
  uint32_t subnetMask = 0;
  uint32_t dhcp = 0;
  uint32_t dns1 = 0;
  uint32_t dns2 = 0;
  uint32_t localAddr = 0;
};

// Each address with its bytes reversed (a 128-bit little-endian number).
using Ipv6Bytes = std::array<uint8_t, 16>;
struct Ipv6AddressConfig {
  Ipv6Bytes gateway{};
  Ipv6Bytes dhcp{};
  Ipv6Bytes dns1{};
  Ipv6Bytes dns2{};
  Ipv6Bytes localAddr{};
  uint32_t prefixLength = 0;
  uint32_t reserved = 0;
};

}  // namespace network
