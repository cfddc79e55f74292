/*
 * Adds the registration constants of the user interface bridge's logics to a list supplied by the
 * caller. Each constant is declared in its logic's own header, which is why those headers are
 * included here, and this code constructs no logic itself.
 */
#include "ui_bridge/ui_bridge_logics.h"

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
#include "ui_bridge/tm_events.h"
#include "ui_bridge/trace_warning_notification.h"
#include "ui_bridge/ui_load_control.h"
#include "ui_bridge/ui_notification_queue.h"
#include "ui_bridge/ui_notification_show_decider.h"
#include "ui_bridge/ui_service_locator_registry.h"
#include "ui_bridge/ui_sessions_provider.h"
#include "ui_bridge/user_notification_state.h"

namespace bl_lib {

// A new logic of this directory needs both its header above and an Add call here; without the
// call, this function does not put it on the list. The constants live in the ui_bridge namespace
// while the function is in bl_lib, hence the qualified names.
void RegisterUiBridgeLogics(LogicList& list) {
  list.Add(ui_bridge::kTmEventsRegistration);
  list.Add(ui_bridge::kNotificationReporterRegistration);
  list.Add(ui_bridge::kAlertRequestQueueRegistration);
  list.Add(ui_bridge::kModernAlertsSinkRegistration);
  list.Add(ui_bridge::kShouldShowAlertLogicRegistration);
  list.Add(ui_bridge::kNotificationSettingsServiceRegistration);
  list.Add(ui_bridge::kUiServiceLocatorRegistryRegistration);
  // Alert actions and common requests have separate resolver queue registrations, and both must be
  // added. This makes 21 Add calls for 20 logic headers.
  list.Add(ui_bridge::kAlertActionRequestResolverQueueRegistration);
  list.Add(ui_bridge::kCommonRequestResolverQueueRegistration);
  list.Add(ui_bridge::kUiLoadControlRegistration);
  list.Add(ui_bridge::kUiSessionsProviderRegistration);
  list.Add(ui_bridge::kSettingsChangedByUiDispatcherRegistration);
  list.Add(ui_bridge::kAlertRoutingParamsRegistration);
  list.Add(ui_bridge::kExitLogicRegistration);
  list.Add(ui_bridge::kNotificationSettingsResetBalloonRegistration);
  list.Add(ui_bridge::kBalloonQueueRegistration);
  list.Add(ui_bridge::kUINotificationQueueRegistration);
  list.Add(ui_bridge::kUINotificationShowDeciderRegistration);
  list.Add(ui_bridge::kBalloonSilentModeRegistration);
  list.Add(ui_bridge::kTraceWarningNotificationRegistration);
  list.Add(ui_bridge::kUserNotificationStateRegistration);
}

}  // namespace bl_lib
