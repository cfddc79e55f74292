// The VPN client's settings record, kept and persisted by the host's service
// manager as the settings of the service "bl.VpnClientLogic". Logics read a
// fresh copy through the service manager whenever they need a value, and
// change it only through the service manager; none keeps a copy.
//
// The structures and their descriptors are defined here, header-only, so
// that the host's service manager can make, store and hand out the same
// structure the logics read.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace vpn {

inline constexpr oru::clsid_t kVpnClientLogicClassId = 0x45671882;
inline constexpr const char16_t* kVpnClientLogicServiceName = u"bl.VpnClientLogic";

inline constexpr oru::types::serid_t kVpnClientSettingsSerId = 0xBB10133A;
// The record of the previous framework version, read by the upgrade.
inline constexpr oru::types::serid_t kVpnClientSettingsV1SerId = 0xF205167B;
// The nested records' ids are this system's own.
inline constexpr oru::types::serid_t kVpnActionSettingsSerId = 0xBB10133B;
inline constexpr oru::types::serid_t kWifiNetworkVpnSettingsSerId = 0xBB10133C;

using VpnNetworkAction = uint32_t;
namespace vpn_network_action {
inline constexpr VpnNetworkAction kDefault = 0;
inline constexpr VpnNetworkAction kStartVpn = 1;
inline constexpr VpnNetworkAction kSuggestVpn = 2;
inline constexpr VpnNetworkAction kIgnore = 3;
}  // namespace vpn_network_action

struct VpnActionSettings {
  oru::string8_t region;  // empty (automatic) or two characters
  bool enabled = false;
  bool notify = true;
  VpnNetworkAction action = vpn_network_action::kDefault;
};
ORU_SER_OBJECT(VpnActionSettings, kVpnActionSettingsSerId);

inline constexpr oru::SerFieldDescriptor kVpnActionSettingsFields[] = {
    oru::SerField(oru::ser_type::kString8, "region", 0, ORU_SER_OFFSET_SIZE(VpnActionSettings, region)),
    oru::SerField(oru::ser_type::kBool, "enabled", 0, ORU_SER_OFFSET_SIZE(VpnActionSettings, enabled)),
    oru::SerField(oru::ser_type::kBool, "notify", 0, ORU_SER_OFFSET_SIZE(VpnActionSettings, notify)),
    oru::SerField(oru::ser_type::kUInt32, "action", 0, ORU_SER_OFFSET_SIZE(VpnActionSettings, action)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kVpnActionSettingsDescriptor{
    kVpnActionSettingsSerId, "VpnActionSettings", static_cast<uint32_t>(sizeof(VpnActionSettings)),
    kVpnActionSettingsFields, &oru::SerObjDescriptorImpl<VpnActionSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const VpnActionSettings_SerObjTraits::descriptor =
    &kVpnActionSettingsDescriptor;

struct WifiNetworkVpnSettings {
  oru::string16_t network;  // the SSID; the key
  VpnActionSettings settings;
};
ORU_SER_OBJECT(WifiNetworkVpnSettings, kWifiNetworkVpnSettingsSerId);

inline constexpr oru::SerFieldDescriptor kWifiNetworkVpnSettingsFields[] = {
    oru::SerField(oru::ser_type::kString16, "network", 0, ORU_SER_OFFSET_SIZE(WifiNetworkVpnSettings, network)),
    oru::SerField(kVpnActionSettingsSerId, "settings", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(WifiNetworkVpnSettings, settings)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kWifiNetworkVpnSettingsDescriptor{
    kWifiNetworkVpnSettingsSerId, "WifiNetworkVpnSettings", static_cast<uint32_t>(sizeof(WifiNetworkVpnSettings)),
    kWifiNetworkVpnSettingsFields, &oru::SerObjDescriptorImpl<WifiNetworkVpnSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const WifiNetworkVpnSettings_SerObjTraits::descriptor =
    &kWifiNetworkVpnSettingsDescriptor;

struct VpnClientSettings {
  bool autoStartup = true;
  bool secondFlag = true;  // carried unchanged
  VpnActionSettings startupConnection;
  bool useRecommendedSettings = true;
  oru::vector_t<WifiNetworkVpnSettings> wifiNetworks;  // in insertion order
  VpnActionSettings insecureNetworks;
  oru::vector_t<uint32_t> insecureNetworkKinds;
  oru::string8_t userSelectedRegion;  // empty: the automatic region
  bool trafficLeakPrevention = false;
};
ORU_SER_OBJECT(VpnClientSettings, kVpnClientSettingsSerId);

inline constexpr oru::SerFieldDescriptor kVpnClientSettingsFields[] = {
    oru::SerField(oru::ser_type::kBool, "autoStartup", 0, ORU_SER_OFFSET_SIZE(VpnClientSettings, autoStartup)),
    oru::SerField(oru::ser_type::kBool, "secondFlag", 0, ORU_SER_OFFSET_SIZE(VpnClientSettings, secondFlag)),
    oru::SerField(kVpnActionSettingsSerId, "startupConnection", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(VpnClientSettings, startupConnection)),
    oru::SerField(oru::ser_type::kBool, "useRecommendedSettings", 0,
                  ORU_SER_OFFSET_SIZE(VpnClientSettings, useRecommendedSettings)),
    oru::SerVectorField(kWifiNetworkVpnSettingsSerId, "wifiNetworks", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(VpnClientSettings, wifiNetworks),
                        &oru::SerVectorHelperImpl<oru::vector_t<WifiNetworkVpnSettings>>::kHelper),
    oru::SerField(kVpnActionSettingsSerId, "insecureNetworks", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(VpnClientSettings, insecureNetworks)),
    oru::SerVectorField(oru::ser_type::kUInt32, "insecureNetworkKinds", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(VpnClientSettings, insecureNetworkKinds),
                        &oru::SerVectorHelperImpl<oru::vector_t<uint32_t>>::kHelper),
    oru::SerField(oru::ser_type::kString8, "userSelectedRegion", 0,
                  ORU_SER_OFFSET_SIZE(VpnClientSettings, userSelectedRegion)),
    oru::SerField(oru::ser_type::kBool, "trafficLeakPrevention", 0,
                  ORU_SER_OFFSET_SIZE(VpnClientSettings, trafficLeakPrevention)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kVpnClientSettingsDescriptor{
    kVpnClientSettingsSerId, "VpnClientSettings", static_cast<uint32_t>(sizeof(VpnClientSettings)),
    kVpnClientSettingsFields, &oru::SerObjDescriptorImpl<VpnClientSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const VpnClientSettings_SerObjTraits::descriptor =
    &kVpnClientSettingsDescriptor;

// The previous framework version's record, as the upgrade reads it.
struct VpnClientSettingsV1 {
  bool autoStartup = true;
  VpnActionSettings startupConnection;
  VpnActionSettings insecureNetworks;  // enabled held useRecommendedSettings
  oru::vector_t<WifiNetworkVpnSettings> wifiNetworks;
  oru::vector_t<uint32_t> insecureNetworkKinds;
};
ORU_SER_OBJECT(VpnClientSettingsV1, kVpnClientSettingsV1SerId);

inline constexpr oru::SerFieldDescriptor kVpnClientSettingsV1Fields[] = {
    oru::SerField(oru::ser_type::kBool, "autoStartup", 0, ORU_SER_OFFSET_SIZE(VpnClientSettingsV1, autoStartup)),
    oru::SerField(kVpnActionSettingsSerId, "startupConnection", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(VpnClientSettingsV1, startupConnection)),
    oru::SerField(kVpnActionSettingsSerId, "insecureNetworks", oru::ser_flags::kStruct,
                  ORU_SER_OFFSET_SIZE(VpnClientSettingsV1, insecureNetworks)),
    oru::SerVectorField(kWifiNetworkVpnSettingsSerId, "wifiNetworks", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(VpnClientSettingsV1, wifiNetworks),
                        &oru::SerVectorHelperImpl<oru::vector_t<WifiNetworkVpnSettings>>::kHelper),
    oru::SerVectorField(oru::ser_type::kUInt32, "insecureNetworkKinds", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(VpnClientSettingsV1, insecureNetworkKinds),
                        &oru::SerVectorHelperImpl<oru::vector_t<uint32_t>>::kHelper),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kVpnClientSettingsV1Descriptor{
    kVpnClientSettingsV1SerId, "VpnClientSettingsV1", static_cast<uint32_t>(sizeof(VpnClientSettingsV1)),
    kVpnClientSettingsV1Fields, &oru::SerObjDescriptorImpl<VpnClientSettingsV1>::kOperations};
inline constinit const oru::SerObjDescriptor* const VpnClientSettingsV1_SerObjTraits::descriptor =
    &kVpnClientSettingsV1Descriptor;

// What the service manager keeps before the first change.
inline void VpnClientSettingsDefaults(VpnClientSettings& settings) { settings = VpnClientSettings{}; }

}  // namespace vpn
