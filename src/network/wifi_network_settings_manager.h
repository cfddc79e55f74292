// WifiNetworkSettingsManager ("vpn.wifi_protection.settings_manager", class
// id 0xC3C7AD7B): the VPN action for a joined Wi-Fi network, from its entry
// in the VPN client's settings, the general action for insecure networks and
// the roll-out threshold; records joined networks and the user's answers in
// those settings. Every operation reads a fresh copy of the settings from
// the host's service manager and changes them only through it.
//
// Threading: any thread; no state between calls, so no lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "network/public/wifi_network_settings.h"
#include "runtime/service_locator.h"
#include "vpn/public/vpn_client_settings.h"

namespace network {

inline constexpr const char* kWifiNetworkSettingsManagerSource =
    "bl_vant/logic/vpn_client/wifi_protection/wifi_network_settings_manager";

extern const product_platform::LogicRegistration kWifiNetworkSettingsManagerRegistration;

// A fresh copy of the VPN client's settings. Throws
// oru::CheckResultFailedException when there is no service manager and
// app_core::helpers::NamedObjectError ("Can't get service settings") when it
// fails.
void ReadWifiProtectionSettings(oru::IServiceLocator* locator, vpn::VpnClientSettings* settings);

// Runs `change` on the VPN client's settings through the service manager;
// the manager's result, or the failure of getting it (traced at 300).
oru::result_t ModifyVpnClientSettings(oru::IServiceLocator* locator, oru::ITracer* tracer,
                                      std::function<void(vpn::VpnClientSettings&)> change);

// Whether the roll-out threshold of the updatable data base covers this
// computer's machine identifier; false (traced) on any failure.
bool IsWifiRecommendationEnabled(oru::IServiceLocator* locator, oru::ITracer* tracer);

// The 16 bytes of the hexadecimal digits of a GUID text, in text order.
// Throws std::runtime_error "Invalid GUID. Not enough hexes" or
// "Invalid GUID. Too much hexes".
std::array<uint8_t, 16> ParseGuidBytes(std::u16string_view text);

// The weakness a flaw code names; unknown codes count as NoPassword.
WifiWeakness WeaknessOfFlaw(uint32_t flaw) noexcept;
// The trace names of the actions and weaknesses; empty for other values.
const char* VpnNetworkActionText(vpn::VpnNetworkAction action) noexcept;
const char* WifiWeaknessText(WifiWeakness weakness) noexcept;

class WifiNetworkSettingsManager final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IWifiNetworkActionProvider, product_platform::listing::kExclusive>,
          product_platform::Served<IWifiNetworkSettingsEditor, product_platform::listing::kExclusive>> {
 public:
  explicit WifiNetworkSettingsManager(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetNetworkAction(const WlanNetworkInfo& network, WifiActionDecision* decision) override;
  oru::result_t AddNetwork(const WlanNetworkInfo& network) override;
  oru::result_t ApplyUserDecision(const WifiUserDecisionHead& answer, const vpn::VpnActionSettings& settings) override;

  // The general action for insecure networks.
  WifiActionDecision GetInsecureNetworkAction(const vpn::VpnClientSettings& settings, const WlanNetworkInfo& network);

 private:
  ~WifiNetworkSettingsManager() override = default;
};

}  // namespace network
