#include "edition/edition_logics.h"

#include "edition/custom_build_info.h"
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

namespace bl_lib {

void RegisterEditionLogics(LogicList& list) {
  list.Add(edition::kProductLocaleManagerRegistration);
  list.Add(edition::kCustomBuildInfoRegistration);
  list.Add(edition::kShellServiceFacadeRegistration);
  list.Add(edition::kMvProductDetectorRegistration);
  list.Add(edition::kMvProductControllerRegistration);
  list.Add(edition::kVpnBundleSettingsProviderRegistration);
  list.Add(edition::kNewDeviceInAccountNotificationRegistration);
  list.Add(edition::kProductInfoProviderRegistration);
  list.Add(edition::kUserActivityBalloonsRegistration);
  list.Add(edition::kLocalizationShortcutRegistration);
  list.Add(edition::kPromotionNotificationsRegistration);
  list.Add(edition::kUserSurveyRegistration);
}

}  // namespace bl_lib
