// PauseTasksInHibernation (class id 0xB164E47B): from the sleep notification
// until the system has been up again for a while (90 s after a sleep of at
// least 90 s, else 300 s), the mode "ModeId_HibernationOrShortlyAfter" of the
// resource-saving task manager is on and DNX background activity suspended;
// the scheduler is off from the sleep to the end of the wait. Input after
// the sleep resumes DNX at once, the tasks only after the wait. A new sleep
// or the product's stop ends a waiting resume without resuming anything.
// The end of the wait switches the scheduler on, whether or not it was off.
//
// Threading: the logic's lock guards the flags, the hibernation time and the
// stop event; the resume waits on the event without it. The waiting flag is
// read by the input handler without the lock (written by exchange).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/signals2/connection.hpp>

#include "common/interface_slot.h"
#include "contracts/ui/user_activities.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "device_modes/dnx_execution_mode_holder.h"
#include "device_modes/public/configuration.h"
#include "device_modes/public/power_modes.h"
#include "device_modes/public/resource_saving_task_manager.h"
#include "win32/system/types.h"

namespace device_modes {

inline constexpr oru::clsid_t kPauseTasksInHibernationClassId = 0xB164E47B;
inline constexpr const char* kPauseTasksInHibernationSource = "zad_platform/src/bl_lib/logic/pause_tasks_in_hibernation";
inline constexpr uint32_t kResumeDelayAfterLongSleepMs = 90000;
inline constexpr uint32_t kResumeDelayAfterShortSleepMs = 300000;

extern const product_platform::LogicRegistration kPauseTasksInHibernationRegistration;

class PauseTasksInHibernation final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IHibernationTaskTypes>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit PauseTasksInHibernation(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) override;

  oru::result_t OnSystemSuspending() override;
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }
  // A waiting resume gives up.
  void OnProductGoingToStop() override;

 private:
  ~PauseTasksInHibernation() override;

  void ResumeAfterHibernation(uint32_t delay_ms);
  void CheckUserActivityAfterHibernation(uint64_t last_activity_time);
  void ResumeDnxIfPending();
  uint64_t GetUptimeSinceWakeup();
  IPowerModeObserver* Observer();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<IDnxInfoProvider> m_dnx;
  product_platform::InterfaceSlot<IResourceSavingTaskManager> m_manager;
  product_platform::InterfaceSlot<IUserActivities> m_activities;
  product_platform::InterfaceSlot<IUserActivitySubscription> m_subscription;
  product_platform::InterfaceSlot<IPowerModeObserver> m_observer;
  std::unique_ptr<DnxExecutionModeHolder> m_holder;
  win32::HANDLE m_stop_event = nullptr;
  // Under the state lock.
  uint64_t m_hibernation_time = ~uint64_t{0};
  bool m_dnx_resume_pending = false;
  bool m_stopping = false;  // set at prepare-to-stop; no wait starts after it
  std::atomic<uint32_t> m_waiting_for_resume{0};
};

}  // namespace device_modes
