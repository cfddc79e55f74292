/*
 * Gathers the registrations of the statistics and dnx logics into the caller's list, so that one
 * call covers them all. The logics themselves are defined elsewhere and nothing is constructed by
 * name here; the function only hands over registration objects.
 */
#include "statistics/statistics_logics.h"

#include "statistics/dnx_cache.h"
#include "statistics/dnx_info_provider.h"
#include "statistics/dnx_monitor_logic.h"
#include "statistics/dnx_network_settings_notification.h"
#include "statistics/feature_usage_statistics_logic.h"
#include "statistics/ipm_statistics_logic.h"
#include "statistics/patch_install_statistics_sender.h"
#include "statistics/prepare_uninstall_statistics.h"
#include "statistics/statistics_logic.h"
#include "statistics/switched_dnx_segment_notifications_logic.h"
#include "statistics/ui_statistics_logic.h"
#include "statistics/vant_dnx_additional_info_provider.h"
#include "statistics/vpn_installation_statistics.h"
#include "statistics/vpn_settings_statistics.h"

namespace bl_lib {

// The list belongs to the caller and is only added to. No result is returned, so a caller learns
// nothing here about an individual Add. A new logic in this group needs both its header above and
// a line below.
void RegisterStatisticsLogics(LogicList& list) {
  list.Add(statistics::ui::kUiStatisticsRegistration);
  list.Add(statistics::ipm::kIpmStatisticsRegistration);
  list.Add(statistics::feature_usage::kFeatureUsageStatisticsRegistration);
  list.Add(statistics::vpn::kVpnSettingsStatisticsRegistration);
  list.Add(statistics::vpn::kVpnInstallationStatisticsRegistration);
  list.Add(statistics::kStatisticsLogicRegistration);
  list.Add(statistics::kPatchInstallStatisticsSenderRegistration);
  // From here on the registrations live in the dnx namespace, the uninstall statistics included,
  // although their headers sit under statistics.
  list.Add(dnx::kVantDnxAdditionalInfoProviderRegistration);
  list.Add(dnx::kDnxCacheRegistration);
  list.Add(dnx::kDnxNetworkSettingsNotificationRegistration);
  list.Add(dnx::kSwitchedDnxSegmentNotificationsLogicRegistration);
  list.Add(dnx::kDnxMonitorLogicRegistration);
  list.Add(dnx::kDnxInfoProviderRegistration);
  list.Add(dnx::kPrepareUninstallStatisticsRegistration);
}

}  // namespace bl_lib
