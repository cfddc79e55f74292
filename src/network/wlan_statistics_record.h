// The statistics logic's record of one connected wireless network, as it is
// kept while the network stays connected and copied for sending.
#pragma once

#include <array>
#include <cstdint>

#include "network/network_environment.h"
#include "runtime/vector.h"

namespace network {

struct WlanStatisticsRecord {
  std::array<uint8_t, 16> machineId{};
  std::array<uint8_t, 16> pcId{};
  AccessPointInfo accessPoint;
  Ipv4AddressConfig ipv4;
  Ipv6AddressConfig ipv6;
  uint32_t osBasedCategory = 0;       // 1 Public, 2 Private, 3 Work, 0 Unknown
  uint32_t productBasedCategory = 0;  // same values
  uint32_t productBasedSecurity = 0;  // 1 Secure, 2 Unsecure, 0 Unknown
  bool hasDnsName = false;
  uint64_t timeStart = 0;  // date-times: filled only in the copy that is sent
  uint64_t timeEnd = 0;
  uint32_t deviceType = 0;  // 1 portable, 3 stationary or undecided, 0 unknown
  bool isPowerSupply = false;
  bool vpnInfoCollected = false;
  bool vpnConnectedAnyway = false;
  bool vpnConnectedAuto = false;
  oru::vector_t<AccessPointInfo> availableNetworks;  // at most 10, strongest first
  bool settingsActivated = false;
  bool shouldUseRecommendation = false;
  uint8_t userAction = 0;     // the network's own action
  uint8_t generalAction = 0;  // the action for insecure networks
  bool usersHomeNetwork = false;
  uint64_t connectionStart = 0;
};

}  // namespace network
