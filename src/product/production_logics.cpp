// The production registration tables: every subsystem's list of the logics
// that exist and can be created in production. Their table and position come
// from the inventory (logic_registration.h).
#include "product/production_logics.h"

#include <string>

#include "agreements/agreements_logics.h"
#include "agreements/eula.h"
#include "agreements/non_explicit_agreements_logic.h"
#include "agreements/restore_after_windows_refresh.h"
#include "common/locale_tag.h"
#include "core/core_logics.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/first_start/os_upgrade.h"
#include "core/first_start/product_settings_upgrader.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/lifecycle/product_life_cycle.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/logics/bv_remote_api_logic.h"
#include "core/logics/crypto_helper_provider.h"
#include "core/logics/expand_path_fields.h"
#include "core/logics/gui_mock.h"
#include "core/logics/integration_policy.h"
#include "core/logics/legacy_event_sink_stub.h"
#include "core/logics/periodic_gc_controller.h"
#include "core/logics/small_component_logics.h"
#include "core/logics/state_to_notification_converter.h"
#include "core/logics/task_start_controller.h"
#include "core/persistence/persistent_storage_logic.h"
#include "core/scheduling/scheduler.h"
#include "device_modes/busy_user_notification_decider.h"
#include "device_modes/connected_standby.h"
#include "device_modes/device_modes_logics.h"
#include "device_modes/gaming_mode.h"
#include "device_modes/memory_manager.h"
#include "device_modes/pause_tasks_in_hibernation.h"
#include "device_modes/resource_saving_task_manager.h"
#include "device_modes/shutdown_blocker.h"
#include "device_modes/user_activities.h"
#include "diagnostics/application_verifier_controller.h"
#include "diagnostics/crash_control.h"
#include "diagnostics/diagnostics_logics.h"
#include "diagnostics/display_usage_watcher.h"
#include "diagnostics/error_reporting_logic.h"
#include "diagnostics/flush_reportdb.h"
#include "diagnostics/machine_id_service.h"
#include "diagnostics/report_db_cache.h"
#include "diagnostics/startup_mode.h"
#include "diagnostics/system_info_saver_logic.h"
#include "diagnostics/trace_data_directory_contents.h"
#include "edition/custom_build_info.h"
#include "edition/edition_logics.h"
#include "edition/localization_shortcut.h"
#include "edition/mv_product_controller.h"
#include "edition/mv_product_detector.h"
#include "edition/new_device_in_account_notification.h"
#include "edition/product_info_provider.h"
#include "edition/product_locale_manager.h"
#include "edition/promotion_notifications.h"
#include "edition/shell_service_facade.h"
#include "edition/user_activity_balloons_logic.h"
#include "edition/user_survey.h"
#include "edition/vpn_bundle_settings_provider.h"
#include "ipm/content_provider.h"
#include "ipm/content_updates_events_handler.h"
#include "ipm/content_version_converter.h"
#include "ipm/filtering_params_provider.h"
#include "ipm/ipm_component_loader.h"
#include "ipm/ipm_logics.h"
#include "ipm/ipm_news_notification.h"
#include "ipm/ipm_news_provider.h"
#include "ipm/ipm_server_request_controller.h"
#include "ipm/ipm_service.h"
#include "ipm/ipm_user_preferences_storage.h"
#include "ipm/news_notifications.h"
#include "ipm/static_content_store.h"
#include "ipm/template_param_resolver.h"
#include "ipm/vant_param_resolver.h"
#include "network/cost_aware_networking.h"
#include "network/host_file_controller.h"
#include "network/net_detect_logic.h"
#include "network/network_logics.h"
#include "network/proxy_settings_provider.h"
#include "network/wifi_connection_controller.h"
#include "network/wifi_network_settings_manager.h"
#include "network/wlan_connection_statistics_sender.h"
#include "network/wlan_info_provider.h"
#include "portal/hbx_automatic_registration_logic.h"
#include "portal/hbx_automatic_registration_notifications.h"
#include "portal/hbx_connect.h"
#include "portal/hbx_device_info_provider.h"
#include "portal/hbx_facade_logic.h"
#include "portal/hbx_logic.h"
#include "portal/hbx_other_product_registration.h"
#include "portal/hbx_preinstalled_credentials_registration.h"
#include "portal/hbx_preinstalled_user_credentials_provider.h"
#include "portal/hbx_status.h"
#include "portal/my_account_info_provider.h"
#include "portal/portal_logics.h"
#include "portal/qr_code_requester.h"
#include "portal/xmpp_client_logic.h"
#include "product/tfu_config_component.h"
#include "product_update/error_report.h"
#include "product_update/product_update_logic.h"
#include "product_update/product_update_logics.h"
#include "product_update/product_update_task.h"
#include "security/certificate_checker_logic.h"
#include "security/password_handler.h"
#include "security/security_logics.h"
#include "security/settings_control_facade.h"
#include "statistics/dnx_cache.h"
#include "statistics/dnx_info_provider.h"
#include "statistics/dnx_monitor_logic.h"
#include "statistics/dnx_network_settings_notification.h"
#include "statistics/feature_usage_statistics_logic.h"
#include "statistics/ipm_statistics_logic.h"
#include "statistics/patch_install_statistics_sender.h"
#include "statistics/prepare_uninstall_statistics.h"
#include "statistics/statistics_logic.h"
#include "statistics/statistics_logics.h"
#include "statistics/switched_dnx_segment_notifications_logic.h"
#include "statistics/ui_statistics_logic.h"
#include "statistics/vant_dnx_additional_info_provider.h"
#include "statistics/vpn_installation_statistics.h"
#include "statistics/vpn_settings_statistics.h"
#include "ui_bridge/alert_request_queue.h"
#include "ui_bridge/alert_routing_params.h"
#include "ui_bridge/balloon_queue.h"
#include "ui_bridge/balloon_silent_mode.h"
#include "ui_bridge/exit_logic.h"
#include "ui_bridge/modern_alerts_sink.h"
#include "ui_bridge/notification_reporter.h"
#include "ui_bridge/notification_settings_reset_balloon.h"
#include "ui_bridge/notification_settings_service.h"
#include "ui_bridge/request_resolver_queue.h"
#include "ui_bridge/settings_changed_by_ui_dispatcher.h"
#include "ui_bridge/should_show_alert_logic.h"
#include "ui_bridge/state_to_notification_converter.h"
#include "ui_bridge/tm_events.h"
#include "ui_bridge/trace_warning_notification.h"
#include "ui_bridge/ui_bridge_logics.h"
#include "ui_bridge/ui_load_control.h"
#include "ui_bridge/ui_notification_queue.h"
#include "ui_bridge/ui_notification_show_decider.h"
#include "ui_bridge/ui_service_locator_registry.h"
#include "ui_bridge/ui_sessions_provider.h"
#include "ui_bridge/user_notification_state.h"
#include "updates/auto_update.h"
#include "updates/bases_health_monitor.h"
#include "updates/components_updater.h"
#include "updates/msi_api.h"
#include "updates/msp_watcher.h"
#include "updates/product_hotfix.h"
#include "updates/reboot_after_update.h"
#include "updates/reboot_manager.h"
#include "updates/updatable_base_logic.h"
#include "updates/updatable_settings_filter.h"
#include "updates/updatable_ui_manager.h"
#include "updates/update_controller.h"
#include "updates/update_history.h"
#include "updates/update_state.h"
#include "updates/updater_identity.h"
#include "updates/updates_logics.h"
#include "vpn/access_point_authorizer.h"
#include "vpn/action_deciders_on_vpn_connection.h"
#include "vpn/adaptive_statistics_sender.h"
#include "vpn/public/adaptive_statistics.h"
#include "vpn/regions_logic.h"
#include "vpn/vpn_availability.h"
#include "vpn/vpn_client_logic.h"
#include "vpn/vpn_connection.h"
#include "vpn/vpn_connection_notifications.h"
#include "vpn/vpn_logics.h"
#include "vpn/vpn_startup_connection_logic.h"
#include "vpn/vpn_state_provider.h"
#include "vpn/vpn_traffic_leak_prevention.h"

namespace bl_lib {

// Does more than list: it also fills the slots that other subsystems read their makers from, so
// even a caller that only wants the records changes shared state. The list belongs to the caller
// and is passed on to each subsystem in turn.
void ListProductionLogics(LogicList& list) {
  // What one subsystem makes for another, wired before any of them is made.
  WireProductionMakers();
  // A new subsystem needs its own call in this run. Without it, its records never reach
  // BuildTables and are absent from the production tables, even if the inventory names them.
  // Moving a call does not move its records in the tables, since position there follows the
  // inventory.
  RegisterCoreLogics(list);
  RegisterAgreementsLogics(list);
  RegisterSecurityLogics(list);
  RegisterUiBridgeLogics(list);
  RegisterVpnLogics(list);
  RegisterNetworkLogics(list);
  RegisterEditionLogics(list);
  RegisterPortalLogics(list);
  RegisterIpmLogics(list);
  RegisterStatisticsLogics(list);
  RegisterUpdatesLogics(list);
  RegisterProductUpdateLogics(list);
  RegisterDiagnosticsLogics(list);
  RegisterDeviceModesLogics(list);
}

const LogicList& ProductionLogics() {
  // The lambda runs once, on the first call, and other threads that arrive meanwhile wait for it.
  // If a subsystem's listing throws, the static stays unbuilt and the next call runs everything
  // again, wiring included. No RegisterXLogics function may call ProductionLogics or
  // ProductionTables, because entering this initialisation again from within itself is undefined
  // behaviour.
  static const LogicList listed = [] {
    LogicList list;
    ListProductionLogics(list);
    return list;
  }();
  return listed;
}

namespace {

// The production tables, built in place once: the spans point into the
// vectors.
struct BuiltTables {
  // BuildTables fills the two vectors through their addresses, and the tables it returns refer to
  // them. The list from ProductionLogics is complete before this constructor ends, so at exit it
  // is destroyed after the tables that point to its records.
  BuiltTables() { tables = BuildTables(ProductionLogics(), &ordinary, &service); }
  // A copy would have vectors of its own but spans that still point into those of the source, and
  // they would dangle once the source was gone. Deleting the copy operations also means that no
  // move operations are generated.
  BuiltTables(const BuiltTables&) = delete;
  BuiltTables& operator=(const BuiltTables&) = delete;

  // The pointers own nothing; the records live in the static list of ProductionLogics. Neither
  // vector may grow or shrink after the constructor, since a reallocation would leave the spans in
  // the tables pointing at freed memory.
  std::vector<const LogicRegistration*> ordinary;
  std::vector<const LogicRegistration*> service;
  RegistrationTables tables;
};

}  // namespace

// The first call sets off the whole chain: BuiltTables asks ProductionLogics, which runs
// ListProductionLogics, which wires the makers. Whoever holds these tables can therefore count on
// the wiring being done. StartHook does not come this way when SetEditionTables has given it other
// tables, so that path does not wire them by itself.
const RegistrationTables& ProductionTables() {
  static const BuiltTables built;
  return built.tables;
}

// Not a recursion: the argument selects the overload that takes tables.
void RegisterLogics() { RegisterLogics(ProductionTables()); }

namespace {

// The product update fills the placeholders of its addresses with the
// in-product messaging's resolver.
oru::objptr_t<ipm::ITemplateParamResolver> MakeTemplateParamResolver(oru::IServiceLocator* locator) {
  // Create returns an owning pointer to the concrete class, while the slot wants one to the
  // interface. The reference is detached from the first and taken over by the second, so it is
  // held exactly once and no count is lost or added.
  return oru::objptr_t<ipm::ITemplateParamResolver>(ipm::TemplateParamResolver::Create(locator).detach());
}

// The product facts read the locale tag by the product's own grammar; a text
// that is not a tag is the language whole, as the locale parts take it.
void SplitLocaleTag(const std::string& tag, std::string* language, std::string* region) {
  common::LocaleTagParts parts;
  // Both outputs are written whether the parse succeeds or fails, so the caller need not prepare
  // them. A rejected text is not reported as an error: the caller sees the whole text as language
  // and an empty region.
  if (!common::ParseLocaleTag(tag, &parts)) {
    *language = tag;
    // The caller's string may still hold the region of an earlier tag, which would otherwise be
    // paired with the new language.
    region->clear();
    return;
  }
  language->assign(parts.language);
  region->assign(parts.region);
}

}  // namespace

// Only function pointers are stored here; none of the makers runs yet. The slots let one subsystem
// use another's objects without naming its classes, and this function is the place that knows both
// sides. Running it again stores the same pointers. Two further makers, for the agreement files
// locator and the settings upgrader, are set by VantBlCore::StartHook, so code that merely builds
// the tables leaves those two unset.
void WireProductionMakers() {
  // The product update logic finds its download task at run time: this maker
  // makes one for the logic's context and setup events sink.
  bl::product_update::SetDownloadTaskMaker(&bl::product_update::MakeProductUpdateTask);
  // The edition's converter narrows the UI bridge's one.
  SetBaseStateConverterFactory(&ui_bridge::MakeStateToNotificationConverter);
  // The objects caches over the report database are the diagnostics' own.
  SetReportDbObjectsCacheMaker(&MakeReportDbCache);
  // The product update's TFU configuration comes through the updater.
  bl::product_update::SetTfuConfigComponentMaker(&MakeTfuConfigComponent);
  // The Wi-Fi protection's connection statistics go through the VPN's sender.
  vpn::SetAdaptiveStatisticsSend(&vpn::SendAdaptiveStatisticsForReason);
  // Goes through the adapter above because the slot expects a pointer to the interface, not what
  // Create returns.
  ipm::SetTemplateParamResolverMaker(&MakeTemplateParamResolver);
  // The splitter slot has two output strings and no result, so SplitLocaleTag stands between it
  // and ParseLocaleTag, which reports success and fills a struct.
  edition::SetLocaleSplitter(&SplitLocaleTag);
}

}  // namespace bl_lib
