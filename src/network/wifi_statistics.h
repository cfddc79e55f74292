// The structure the Wi-Fi connection statistics send for one connection,
// WiFiStatistics, filled from the logic's record: every identifier of the
// network or the computer and every address goes as an MD5 or SHA-256
// digest; only the SSID goes as text. Names, ids, field order and types are
// what the host serialises.
//
// Threading: the caller's thread; no state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/public/statistics_transport.h"
#include "network/wlan_statistics_record.h"
#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace network {

using Sha256Bytes = uint8_t[32];

struct Ipv4NetworkConfig {
  Sha256Bytes gateway{};
  Sha256Bytes subnetMask{};
  Sha256Bytes dhcp{};
  Sha256Bytes dns1{};
  Sha256Bytes dns2{};
  Sha256Bytes localAddr{};
};
ORU_SER_OBJECT(Ipv4NetworkConfig, 0xB58548D8);

struct Ipv6NetworkConfig {
  Sha256Bytes gateway{};
  Sha256Bytes networkPrefixLength{};
  Sha256Bytes dhcp{};
  Sha256Bytes dns1{};
  Sha256Bytes dns2{};
  Sha256Bytes localAddr{};
};
ORU_SER_OBJECT(Ipv6NetworkConfig, 0x54EB8C75);

struct NetworkConfig {
  Ipv4NetworkConfig ipv4Config;
  Ipv6NetworkConfig ipv6Config;
  uint32_t osBasedCategory = 0;
  uint32_t productBasedCategory = 0;
  uint32_t productBasedSecurity = 0;
  bool hasDnsName = false;
  oru::string8_t captivePortal;  // always empty
};
ORU_SER_OBJECT(NetworkConfig, 0x8B104228);

struct WiFiDescriptor {
  oru::string8_t ssid;  // UTF-8
  uint8_t bssidMd5[16]{};
  Sha256Bytes bssidSha256{};
  Sha256Bytes machineIdPcIdWithSsid{};
  Sha256Bytes machineIdPcIdWithBssid{};
  Sha256Bytes machineIdPcIdWithSsidAndBssid{};
  uint32_t authAlgorithms = 0;
  uint32_t cipherAlgorithms = 0;
  uint32_t signalQuality = 0;
  oru::string8_t wifiCapabilities;  // always empty
};
ORU_SER_OBJECT(WiFiDescriptor, 0x365B4CA8);

struct WiFiStatisticsBase {
  WiFiDescriptor networkDescriptor;
  NetworkConfig networkConfig;
  uint64_t timeStart = 0;
  uint64_t timeEnd = 0;
  uint32_t deviceType = 0;
  bool isPowerSupply = false;
  uint32_t vpnClientStatus = 0;
  oru::vector_t<WiFiDescriptor> availableNetworks;
  bool usersHomeNetwork = false;
};
ORU_SER_OBJECT(WiFiStatisticsBase, 0x246DE600);

struct WiFiStatistics : WiFiStatisticsBase {};
ORU_SER_OBJECT(WiFiStatistics, 0xD71AB188);

// Lower-case hexadecimal, two digits a byte, no separators.
std::string HexText(const uint8_t* bytes, size_t count);

WiFiDescriptor MakeWiFiDescriptor(const AccessPointInfo& access_point, const std::string& machine_id_text,
                                  const std::string& pcid_text);
// The bits of the record's VPN part; 0 when it was not collected.
uint32_t VpnClientStatus(const WlanStatisticsRecord& record) noexcept;
void FillWiFiStatistics(const WlanStatisticsRecord& record, WiFiStatistics* statistics);

// NeedToSend under the name "0xd71ab188": any answer other than 0 is the
// result and nothing is built; else the sender's answer. 0x80000041 for any
// exception on the way.
oru::result_t SendWiFiStatistics(statistics::IStatisticsSendChecker* checker, const WlanStatisticsRecord& record);

}  // namespace network
