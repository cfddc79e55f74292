/*
 * Copies the caller's VPN settings into a statistics record, adds the locale and sends it, all
 * within one call. Failures inside the call come back as a result code, not as an exception.
 */
#include "statistics/vpn_settings_statistics.h"

#include "common/statistics_sender.h"
#include "core/framework/logic_declaration.h"
#include "core/public/statistics_transport.h"
#include "runtime/exception.h"
#include "statistics/public/locale_parts_provider.h"

namespace statistics::vpn {

constinit const product_platform::LogicRegistration kVpnSettingsStatisticsRegistration =
    product_platform::DeclareLogic<VpnSettingsStatistics>({.clsid = kVpnSettingsStatisticsClassId});

VpnSettingsStatistics::VpnSettingsStatistics(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnSettingsStatistics") {}

oru::result_t VpnSettingsStatistics::SendSettingsStatistics(const VpnSettingsStatisticsInput& input) {
  try {
    StatisticsSender sender(locator());
    // An unavailable transport counts as success, so a caller cannot tell from sOk that a record
    // was really sent.
    if (!sender.EnsureTransport(StructureName(oru::SerObjTraits<SettingsStatistics>::eIID))) return oru::sOk;
    SettingsStatistics record;
    record.reconnectionModification = input.reconnectionModification;
    record.vulnerableWifiNotification = input.vulnerableWifiNotification;
    record.urlActions = input.urlActions;
    record.wiFiActions = input.wiFiActions;
    record.adaptiveActions = input.adaptiveActions;
    vant::utils::LocalePartsProvider locale;
    locale.Parse(locator());
    locale.GetLocalization(&record.localization, &record.localizationCustomization);
    const oru::result_t rc = sender.Send(record);
    // Any code other than 0 is treated as a failure here, positive ones included; the catch block
    // below turns the exception into the returned code.
    if (rc != 0) throw oru::CheckResultFailedException(kVpnSettingsStatisticsSource, 69, rc);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace statistics::vpn
