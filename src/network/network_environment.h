// What the Wi-Fi statistics and the cloud reputation request know about the
// surroundings of a joined network: the installation's PCID, the machine
// identifier, the addresses of the adapter carrying the connection, the
// access point and the strongest access points in range; and the text forms
// of addresses and access points in traces.
//
// Threading: the caller's thread; no state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "network/public/network_environment_records.h"
#include "network/public/network_info_provider.h"
#include "network/public/wlan_network.h"
#include "runtime/basic_string.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"
#include "win32/network/ip_helper.h"

namespace network {

inline constexpr const char* kNetworkEnvironmentSource = "wifi_protection/utils/network_environment";
inline constexpr const char* kAvailableNetworksSource = "wifi_protection/utils/available_networks";
inline constexpr const char* kTextUtilsSource = "platform/util/text_utils";
inline constexpr size_t kMaxAvailableNetworks = 10;

struct NetworkEnvironment {
  std::array<uint8_t, 16> pcId{};
  std::array<uint8_t, 16> machineId{};
  Ipv4AddressConfig ipv4;
  Ipv6AddressConfig ipv6;
  bool hasDnsName = false;
  AccessPointInfo accessPoint;
  oru::vector_t<AccessPointInfo> availableNetworks;
};

// The bits of the connection records' enumerations; 0 for other values.
uint32_t AuthenticationBit(uint32_t authentication) noexcept;
uint32_t CipherBit(uint32_t cipher) noexcept;

AccessPointInfo MakeAccessPointInfo(const oru::string8_t& ssid, const uint8_t* bssid, size_t bssid_length,
                                    uint32_t authentication, uint32_t cipher, uint32_t signal_quality);
AccessPointInfo MakeAccessPointInfo(const WlanNetworkInfo& network);
AccessPointInfo MakeAccessPointInfo(const WlanConnectionRecord& record);

// UTF-8 of 16-bit text; oru::CheckResultFailedException (0x80000046) for
// text that is not UTF-16.
oru::string8_t ToUtf8(const oru::string16_t& text);

// Throw oru::CheckResultFailedException when the service or the PCID fails;
// std::runtime_error for a PCID that does not parse.
std::array<uint8_t, 16> GetPcId(oru::IServiceLocator* locator);
std::array<uint8_t, 16> GetMachineId(oru::IServiceLocator* locator);

// Runs `use` on the adapter whose name is `adapter_id` exactly; false when
// the adapters cannot be read or none matches.
bool FindAdapterAddresses(const oru::string8_t& adapter_id,
                          const std::function<void(const win32::IP_ADAPTER_ADDRESSES&)>& use);
void FillAdapterIpConfig(const win32::IP_ADAPTER_ADDRESSES& adapter, Ipv4AddressConfig* ipv4,
                         Ipv6AddressConfig* ipv6, bool* has_dns_name);
// The mask of a local IPv4 address (host order); 0 when unknown.
uint32_t GetIpv4SubnetMask(uint32_t address) noexcept;

// The strongest access points in range, at most 10, strongest first. Throws
// oru::CheckResultFailedException when the second source is needed and fails.
void CollectAvailableNetworks(oru::IServiceLocator* locator, oru::vector_t<AccessPointInfo>* networks);

// The snapshot as far as it could be collected; a failure is traced.
NetworkEnvironment CollectNetworkEnvironment(oru::IServiceLocator* locator, const oru::string8_t& adapter_id,
                                             const AccessPointInfo& access_point);

// --- text forms for traces ---
std::string Ipv4Text(uint32_t address);
std::string Ipv6Text(const Ipv6Bytes& reversed);
std::string Ipv4ConfigText(const Ipv4AddressConfig& config);
std::string Ipv6ConfigText(const Ipv6AddressConfig& config);
std::string AccessPointText(const AccessPointInfo& access_point);
// An adapter record of the network information provider with its connections.
std::string AdapterText(const NetworkAdapterInfo& adapter);

}  // namespace network
