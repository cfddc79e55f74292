// The path for callers outside the business logic to send a summary of the
// VPN settings changes (reconnection, Wi-Fi protection, per-site and
// adaptive rules) as one SettingsStatistics record. Keeps no state.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/vector.h"
#include "statistics/public/vpn_statistics_records.h"

namespace statistics::vpn {

struct VpnSettingsStatisticsInput {
  uint32_t reconnectionModification = 0;
  uint32_t vulnerableWifiNotification = 0;
  oru::types::vector_t<UrlAction> urlActions;
  oru::types::vector_t<WiFiAction> wiFiActions;
  oru::types::vector_t<AdaptiveAction> adaptiveActions;
};

struct IVpnSettingsStatistics : oru::IObject {
  static constexpr oru::iid_t iid = 0xB72AA6AA;

  // 0 also when nothing may be sent; else the send's or the locale's
  // failure.
  virtual oru::result_t SendSettingsStatistics(const VpnSettingsStatisticsInput& input) = 0;  // slot 3

 protected:
  ~IVpnSettingsStatistics() = default;
};

}  // namespace statistics::vpn
