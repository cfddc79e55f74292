// VpnClientCapability: what the base product reads and sets of this
// product's VPN client through the facade: the regions held and whether the
// recommended settings are used.
//
// Threading: any thread; no state of its own (the settings live in the
// service manager, the regions in the regions logic).
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "vpn/public/vpn_regions.h"

namespace vpn {

inline constexpr const char* kVpnClientCapabilitySource = "bl_vant/logic/vpn_client/vpn_client_capability";

class VpnClientCapability final : public oru::LocatorObjectImpl<IVpnClientCapability, IVpnClientCapabilityAlias> {
 public:
  explicit VpnClientCapability(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t GetAvailableRegions(oru::vector_t<oru::string8_t>* regions) override;
  oru::result_t SetupRecommendedSettings(bool use_recommended) override;
  oru::result_t CheckRecommendedSettings() override;
  oru::result_t GetRegionsInfo(RegionList* regions, bool* all_available) override;

 private:
  ~VpnClientCapability() override = default;
};

}  // namespace vpn
