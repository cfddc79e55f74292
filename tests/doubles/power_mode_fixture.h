// The setting of the power-mode logics: the task-manager setting with the
// real resource-saving task manager and user activities over it, the host's
// power notifications, uptime and timer on the manual clock, and doubles of
// DNX, the DNX notifier, the remote-calls switch, the power-mode observer
// and the scheduler.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/public/balloon_queue.h"
#include "device_modes/resource_saving_task_manager.h"
#include "device_modes/user_activities.h"
#include "doubles/power_mode_doubles.h"
#include "doubles/schedule_table_double.h"
#include "doubles/task_manager_fixture.h"
#include "oru_host/framework/life_cycle_components.h"
#include "oru_host/framework/timer.h"
#include "oru_host/ui_transport/notification_components.h"
#include "win32/system/clock.h"

namespace device_modes::test {

// Builds the resource-saving task manager and the user activities on a manual clock, and lets a
// test drive them with power events, a product stop and posted jobs. The constructor provides the
// host parts and doubles first, then creates the two logics through their registrations and
// publishes their interfaces for lookup. Calls reaching the DNX, remote-calls and observer doubles
// land in one journal, which shows their order. A test that uses RunJobsAside must call Join
// before the fixture is destroyed, since destroying a joinable std::thread ends the process.
inline constexpr uint64_t kPowerNow = 132'539'328'000'000'000;
inline constexpr uint64_t kSecondMs = 1000;

class PowerModeFixture : public TaskManagerFixture {
 protected:
  PowerModeFixture() {
    setting.locator.Provide(ITimer::iid, host_timer.get());
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, power.get());
    setting.locator.Provide(system_services::ISystemUptime::iid, uptime.get());
    setting.locator.Provide(IDnxNotifier::iid, &notifier);
    setting.locator.Provide(IRemoteCallsState::iid, &remote);
    setting.core.Provide(IDnxInfoProvider::iid, &dnx);
    setting.core.Provide(IPowerModeObserver::iid, &observer);
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    product_platform::ILogic* made = nullptr;
    kResourceSavingTaskManagerRegistration.creator(&made, setting.context);
    manager_logic = made;
    void* raw = nullptr;
    made->QueryInterface(IResourceSavingTaskManager::iid, &raw);
    manager = static_cast<IResourceSavingTaskManager*>(raw);
    // Published before the activities logic is created, so the manager can be found when
    // AcquireDependencies runs below.
    setting.core.Provide(IResourceSavingTaskManager::iid, manager);
    made = nullptr;
    kUserActivitiesRegistration.creator(&made, setting.context);
    activities_logic = made;
    made->AcquireDependencies();
    made->QueryInterface(IUserActivities::iid, &raw);
    activities = static_cast<IUserActivities*>(raw);
    made->QueryInterface(IUserActivitySubscription::iid, &raw);
    subscription = static_cast<IUserActivitySubscription*>(raw);
    setting.core.Provide(IUserActivities::iid, activities);
    setting.core.Provide(IUserActivitySubscription::iid, subscription);
  }
  ~PowerModeFixture() override {
    // The interfaces are withdrawn before the references are released, so the core doesn't go on
    // offering pointers this fixture has given up.
    for (const oru::iid_t iid : {IResourceSavingTaskManager::iid, IUserActivities::iid, IUserActivitySubscription::iid}) {
      setting.core.Provide(iid, nullptr);
    }
    // Balances the constructor: one Release for each interface obtained by QueryInterface and one
    // for each logic its creator returned.
    subscription->Release();
    activities->Release();
    activities_logic->Release();
    manager->Release();
    manager_logic->Release();
  }

  void Suspend() { power->Signal(&bl_lib::IPowerEvents::OnSystemSuspending); }
  void WakeUp() {
    // Resume comes before the signal, so a subscriber that asks for the uptime in its handler
    // finds the change already made.
    uptime->Resume();
    power->Signal(&bl_lib::IPowerEvents::OnSystemWakedUp);
  }
  void GoingToStop() {
    product_platform::FireEvent(stop_bus[bl_lib::IProductGoingToStopEvents::iid],
                                &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  // The posted jobs run on a thread of their own, and the resume among them
  // is waiting on the manual clock when this returns; Join waits for them.
  void RunJobsAside() {
    // Assigning to a std::thread that is still joinable ends the process, so a second run without
    // Join is stopped here as a test failure.
    ASSERT_FALSE(jobs.joinable());
    // Counted before the thread starts, so waits already pending aren't mistaken for the new one:
    // with 2 pending, the call returns once there are 3.
    const size_t before = clock.PendingWaits();
    jobs = std::thread([this] { RunJobs(); });
    clock.AwaitPendingWaits(before + 1);
  }
  void Join() {
    if (jobs.joinable()) jobs.join();
  }
  // Matches a whole trace line of the form bl, tab, logic in brackets, tab, text; one or more
  // occurrences suffice.
  bool Traced(const std::string& logic, const std::string& text) const {
    return setting.CountLine("bl\t[" + logic + "]\t" + text) > 0;
  }

  win32::ManualClock clock{kPowerNow, 3'600'000};
  // Declared before the timer, power and uptime parts, so the override is in place when they are
  // created and outlasts them, as members are destroyed in reverse order.
  win32::ScopedClockOverride clock_installed{clock};
  product_platform::test::EventBus stop_bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::objptr_t<oru_host::PowerEventsSource> power = oru_host::PowerEventsSource::Create();
  oru::objptr_t<oru_host::SystemUptimeHost> uptime = oru_host::SystemUptimeHost::Create();
  // Must precede the four doubles below, which keep a reference to it.
  PowerJournal journal;
  DnxInfoProviderDouble dnx{journal};
  DnxNotifierDouble notifier{journal};
  RemoteCallsStateDouble remote{journal};
  PowerModeObserverDouble observer{journal};
  bl::test::ScheduleTableDouble scheduler;
  product_platform::ILogic* manager_logic = nullptr;
  IResourceSavingTaskManager* manager = nullptr;
  product_platform::ILogic* activities_logic = nullptr;
  IUserActivities* activities = nullptr;
  IUserActivitySubscription* subscription = nullptr;
  std::thread jobs;
};

}  // namespace device_modes::test
