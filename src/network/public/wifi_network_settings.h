// Which VPN action applies to a joined Wi-Fi network, and the editor of the
// per-network entries kept in the VPN client's settings.
#pragma once

#include <cstdint>
#include <optional>

#include "network/public/wlan_network.h"
#include "runtime/iobject.h"
#include "vpn/public/vpn_client_settings.h"

namespace network {

inline constexpr oru::clsid_t kWifiNetworkSettingsManagerClassId = 0xC3C7AD7B;

using WifiWeakness = uint32_t;
namespace wifi_weakness {
inline constexpr WifiWeakness kNoPassword = 0;
inline constexpr WifiWeakness kPublicNetwork = 1;
inline constexpr WifiWeakness kPopularSsid = 2;
inline constexpr WifiWeakness kWeakEncryption = 3;
inline constexpr WifiWeakness kWpsAvailable = 4;
}  // namespace wifi_weakness

// A decision with a weakness always comes from the general action for
// insecure networks.
struct WifiActionDecision {
  oru::string8_t region;
  bool enabled = false;
  bool notify = true;
  vpn::VpnNetworkAction action = vpn::vpn_network_action::kDefault;
  std::optional<WifiWeakness> weakness;
};

struct IWifiNetworkActionProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x193022C8;

  // The filled decision is the answer; the result carries nothing.
  virtual oru::result_t GetNetworkAction(const WlanNetworkInfo& network, WifiActionDecision* decision) = 0;  // slot 3

 protected:
  ~IWifiNetworkActionProvider() = default;
};

// What ApplyUserDecision reads of the caller's record: its head.
struct WifiUserDecisionHead {
  oru::string16_t ssid;
};

struct IWifiNetworkSettingsEditor : oru::IObject {
  static constexpr oru::iid_t iid = 0xD4790DCD;

  // Appends the network unless an entry with its SSID exists; the service
  // manager's result.
  virtual oru::result_t AddNetwork(const WlanNetworkInfo& network) = 0;  // slot 3
  // Replaces the entry's action record when there is one for the SSID.
  virtual oru::result_t ApplyUserDecision(const WifiUserDecisionHead& answer,
                                          const vpn::VpnActionSettings& settings) = 0;  // slot 4

 protected:
  ~IWifiNetworkSettingsEditor() = default;
};

}  // namespace network
