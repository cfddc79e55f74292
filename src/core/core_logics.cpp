#include "core/core_logics.h"

#include "core/first_start/init_mode_resetter.h"
#include "core/first_start/os_upgrade.h"
#include "core/first_start/product_settings_upgrader.h"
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

namespace bl_lib {

void RegisterCoreLogics(LogicList& list) {
  list.Add(kProductSyncDataRegistration);
  list.Add(kBlConstructionRegistration);
  list.Add(kProductStateRegistration);
  list.Add(kInitModeResetterRegistration);
  list.Add(kProductInformationProviderRegistration);
  list.Add(kProductSettingsUpgraderRegistration);
  list.Add(kBvRemoteApiLogicRegistration);
  list.Add(kGuiMockRegistration);
  list.Add(kExpandPathFieldsRegistration);
  list.Add(kSchedulerRegistration);
  list.Add(bl::kBlPersistentStorageRegistration);
  list.Add(bl::kServicePersistentStorageRegistration);
  list.Add(kTaskStartControllerRegistration);
  list.Add(kPeriodicGCControllerRegistration);
  list.Add(kLegacyEventSinkStubRegistration);
  list.Add(kReportDbObjectsCacheFactoryRegistration);
  list.Add(kAgreementsRegistration);
  list.Add(kProductUpdateNotificationsSubscriberStubRegistration);
  list.Add(kOsUpgradeRegistration);
  list.Add(kVantStateToNotificationConverterRegistration);
  list.Add(kVantIntegrationPolicyRegistration);
  list.Add(kCryptoHelperProviderRegistration);
}

}  // namespace bl_lib
