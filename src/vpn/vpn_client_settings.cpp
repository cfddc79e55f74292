/*
 * Publishes the serialisation descriptors of the VPN settings records through static objects, each
 * built with the address of one record's descriptor. Nothing here refers to the objects by name,
 * so they matter only through their construction.
 */
#include "vpn/public/vpn_client_settings.h"
#include "vpn/public/tunnel_engine.h"

namespace vpn {

[[maybe_unused]] const oru::SerDescriptorPublication kVpnActionSettingsPublication(
    &VpnActionSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kWifiNetworkVpnSettingsPublication(
    &WifiNetworkVpnSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kVpnClientSettingsPublication(
    &VpnClientSettings_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kVpnClientSettingsV1Publication(
    &VpnClientSettingsV1_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kVpnClientTaskSettingsPublication(
    &VpnClientTaskSettings_SerObjTraits::descriptor);

}  // namespace vpn
