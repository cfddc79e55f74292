#include "updates/updates_logics.h"

#include "updates/auto_update.h"
#include "updates/bases_health_monitor.h"
#include "updates/components_updater.h"
#include "updates/msi_api.h"
#include "updates/msp_watcher.h"
#include "updates/product_hotfix.h"
#include "updates/reboot_after_update.h"
#include "updates/reboot_manager.h"
#include "updates/updatable_base_logic.h"
#include "updates/updatable_settings_reader.h"
#include "updates/updatable_settings_filter.h"
#include "updates/updatable_ui_manager.h"
#include "updates/update_controller.h"
#include "updates/update_history.h"
#include "updates/update_state.h"
#include "updates/updater_identity.h"

namespace bl_lib {

void RegisterUpdatesLogics(LogicList& list) {
  // Other subsystems reach the configuration only through the public slot.
  updates::SetUpdatableSettingsReaderFactory(&updates::OpenUpdatableSettingsReader);
  list.Add(updates::kRebootManagerRegistration);
  list.Add(vant::updatable_base::kUpdatableBaseLogicRegistration);
  list.Add(updates::kRebootAfterUpdateRegistration);
  list.Add(updates::kUpdateHistoryRegistration);
  list.Add(updates::kUpdaterIdentityRegistration);
  list.Add(updates::kProductHotfixRegistration);
  list.Add(updates::kMsiApiRegistration);
  list.Add(updates::kMspWatcherRegistration);
  list.Add(updates::kComponentsUpdaterRegistration);
  list.Add(updates::kUpdateControllerRegistration);
  list.Add(updates::kUpdateStateRegistration);
  list.Add(updates::kBasesHealthMonitorRegistration);
  list.Add(updates::kUpdatableSettingsFilterRegistration);
  list.Add(updates::kAutoUpdateRegistration);
  list.Add(updates::kUpdatableUiManagerRegistration);
}

}  // namespace bl_lib
