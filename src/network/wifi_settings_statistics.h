// The statistics of a remembered answer to a Wi-Fi suggestion: one
// SettingsStatistics record with one WiFiAction entry, sent to the cloud
// network's transport.
//
// Threading: the caller's thread; no state.
#pragma once

#include "network/public/wifi_network_settings.h"
#include "runtime/basic_string.h"
#include "runtime/service_locator.h"
#include "statistics/public/vpn_statistics_records.h"

namespace network {

inline constexpr const char* kWifiSettingsStatisticsSource =
    "bl_vant/logic/vpn_client/wifi_protection/vant_settings_statistics_helper";

// Appends the entry for the network and fills the locale parts. Throws
// oru::CheckFailedException for a region that is neither empty nor two
// characters long, and the locale provider's exceptions.
void AddWifiActionStatistics(oru::IServiceLocator* locator, const oru::string16_t& ssid,
                             const WifiActionDecision& decision, statistics::vpn::SettingsStatistics* record);

// Builds and sends the record: 0, 0x8000006B when the checker declines it,
// the send's failure. Throws as AddWifiActionStatistics, nothing sent then.
oru::result_t SendWifiSettingsStatistics(oru::IServiceLocator* locator, oru::ITracer* tracer,
                                         const oru::string16_t& ssid, const WifiActionDecision& decision);

}  // namespace network
