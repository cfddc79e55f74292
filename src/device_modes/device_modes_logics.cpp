#include "device_modes/device_modes_logics.h"

#include "device_modes/busy_user_notification_decider.h"
#include "device_modes/connected_standby.h"
#include "device_modes/gaming_mode.h"
#include "device_modes/memory_manager.h"
#include "device_modes/pause_tasks_in_hibernation.h"
#include "device_modes/resource_saving_task_manager.h"
#include "device_modes/shutdown_blocker.h"
#include "device_modes/user_activities.h"

namespace bl_lib {

void RegisterDeviceModesLogics(LogicList& list) {
  list.Add(device_modes::kResourceSavingTaskManagerRegistration);
  list.Add(device_modes::kUserActivitiesRegistration);
  list.Add(device_modes::kMemoryManagerRegistration);
  list.Add(device_modes::kGamingModeRegistration);
  list.Add(device_modes::kBusyUserNotificationDeciderRegistration);
  list.Add(device_modes::kShutdownBlockerRegistration);
  list.Add(device_modes::kPauseTasksInHibernationRegistration);
  list.Add(device_modes::kConnectedStandbyRegistration);
}

}  // namespace bl_lib
