/*
 * Turns one remembered Wi-Fi decision into a settings statistics record and sends it. The record
 * lives on the sending function's stack: it is filled first, and the sender is created only once
 * that has succeeded.
 */
#include "network/wifi_settings_statistics.h"

#include "common/dnx_statistics_send.h"
#include "common/statistics_sender.h"
#include "runtime/exception.h"
#include "statistics/public/locale_parts_provider.h"

namespace network {

namespace {

constexpr uint32_t kRegionCheckLine = 38;
constexpr uint32_t kModificationType = 8;
constexpr uint32_t kConnectionMode = 2;
constexpr uint32_t kNetworkType = 2;
constexpr uint32_t kInsecure = 1;
constexpr uint32_t kSecure = 2;

}  // namespace

void AddWifiActionStatistics(oru::IServiceLocator* locator, const oru::string16_t& ssid,
                             const WifiActionDecision& decision, statistics::vpn::SettingsStatistics* record) {
  const oru::string8_t& region = decision.region;
  // Runs before the two fixed reads further down: "US" and an empty region pass, while "USA"
  // throws with the record still untouched.
  oru::Check(region.empty() || region.size() == 2, kWifiSettingsStatisticsSource, kRegionCheckLine);
  statistics::vpn::WiFiAction action;
  action.modificationType = kModificationType;
  action.connectionMode = kConnectionMode;
  // A decision that carries a weakness is reported as 1, one without as 2.
  action.networkSecurityType = decision.weakness ? kInsecure : kSecure;
  action.networkType = kNetworkType;
  action.ssid = ssid;
  if (!region.empty()) {
    action.country[0] = static_cast<uint8_t>(region[0]);
    action.country[1] = static_cast<uint8_t>(region[1]);
  }
  // The locale is resolved before the entry is appended, so an exception from it leaves
  // wiFiActions as it was.
  vant::utils::LocalePartsProvider locale;
  locale.Parse(locator);
  locale.GetLocalization(&record->localization, &record->localizationCustomization);
  record->wiFiActions.push_back(std::move(action));
}

oru::result_t SendWifiSettingsStatistics(oru::IServiceLocator* locator, oru::ITracer* tracer,
                                         const oru::string16_t& ssid, const WifiActionDecision& decision) {
  statistics::vpn::SettingsStatistics record;
  AddWifiActionStatistics(locator, ssid, decision, &record);
  statistics::StatisticsSender sender(locator);
  return statistics::SendToDnx(sender, record, tracer);
}

}  // namespace network
