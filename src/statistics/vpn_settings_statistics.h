// VpnSettingsStatistics (class id 0x42186B48, a service logic answering
// IVpnSettingsStatistics inside the business logic only): each call asks the
// statistics send check and sends one SettingsStatistics record with the
// product's locale parts. No state, no lock: concurrent calls send
// independent records.
#pragma once

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "statistics/public/vpn_settings_statistics.h"

namespace statistics::vpn {

inline constexpr oru::clsid_t kVpnSettingsStatisticsClassId = 0x42186B48;
inline constexpr const char* kVpnSettingsStatisticsSource = "vpn_settings_statistics";

extern const product_platform::LogicRegistration kVpnSettingsStatisticsRegistration;

class VpnSettingsStatistics final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IVpnSettingsStatistics, product_platform::listing::kExclusive>> {
 public:
  explicit VpnSettingsStatistics(product_platform::LogicContext* context);

  void AcquireDependencies() override {}
  oru::result_t SendSettingsStatistics(const VpnSettingsStatisticsInput& input) override;

 private:
  ~VpnSettingsStatistics() override = default;
};

}  // namespace statistics::vpn
