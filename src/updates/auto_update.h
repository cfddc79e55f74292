// AutoUpdate (class id 0x288A7440, service "bl.AutoUpdate"): keeps the
// schedule of the "Updater" task in line with the product's rules (see
// auto_update_schedule.h) and publishes whether updates run automatically
// ("UpdateNotAuto"). The host's service manager delivers its settings; the
// task-manager events ask it before the Updater starts and let it fill the
// Updater's schedule; a start missed for lack of Internet is made up through
// the update controller when the Internet returns. Nothing is rescheduled
// before the product's delayed start.
//
// Threading: host calls, events and the asynchronous store come on any
// thread. The state lock guards the settings; the schedule guards its own
// state; the state subscribers have their own list and are called on the
// logic's pipeline, in the order of the refreshes, outside any lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "network/public/net_detect.h"
#include "updates/auto_update_schedule.h"
#include "updates/public/auto_update.h"
#include "updates/public/bases_info.h"
#include "updates/public/bases_type_events.h"
#include "updates/public/update_controller.h"
#include "updates/public/update_state.h"
#include "updates/public/updater_events.h"
#include "updates/update_state.h"

namespace updates {

inline constexpr const char* kAutoUpdateSource = "zad_platform/src/bl_lib/logic/auto_update";

extern const product_platform::LogicRegistration kAutoUpdateRegistration;

namespace auto_update_sinks {

// The two task-manager messages share one operation; each gets a name of its
// own here so that the logic tells them apart.
struct ProfileSettingsChanged : ITmMessage1005Events {
  void OnTmMessage(cSerializable* message) final { OnProfileSettingsChanged(message); }
  virtual void OnProfileSettingsChanged(cSerializable* message) = 0;

 protected:
  ~ProfileSettingsChanged() = default;
};

struct ProfileModified : ITmMessage1004Events {
  void OnTmMessage(cSerializable* message) final { OnProfileModified(message); }
  virtual void OnProfileModified(cSerializable* message) = 0;

 protected:
  ~ProfileModified() = default;
};

}  // namespace auto_update_sinks

class AutoUpdate final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IUpdateAutoPeriodNotify>,
          product_platform::Served<IAutoUpdateStateSubscription>,
          product_platform::Served<IAutoUpdate, product_platform::listing::kExclusive>,
          product_platform::Served<IAutoUpdateSettingsInit, product_platform::listing::kExclusive>,
          product_platform::Served<IAutoUpdateSettings, product_platform::listing::kExclusive>,
          product_platform::Sink<IBasesTypeEvents, product_platform::listing::kReceived>,
          product_platform::Sink<updater::IUpdateProcessEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<network_state_provider::IInternetStateEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IAutoUpdateRescheduleEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IUpdateStateEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<auto_update_sinks::ProfileSettingsChanged,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskPreprocessStartEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<auto_update_sinks::ProfileModified,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>>,
      private auto_update::ScheduleInputs {
 public:
  // Subscribes the bases-type sink (unchecked), the power and the Internet
  // sinks; a refusal of either of the last two throws
  // oru::CheckResultFailedException.
  explicit AutoUpdate(product_platform::LogicContext* context);

  using LogicBaseImpl::Subscribe;
  using LogicBaseImpl::Unsubscribe;

  void AcquireDependencies() override;

  // IUpdateAutoPeriodNotify
  oru::result_t NotifyUpdateAutoPeroid(uint32_t success_period, uint32_t failure_period) override;
  // IAutoUpdateStateSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_state_sinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_state_sinks.Unsubscribe(sink); }
  // IAutoUpdate
  oru::result_t GetSuccessPeriod(uint32_t* minutes) override;
  oru::result_t GetFailurePeriod(uint32_t* minutes) override;
  oru::result_t IsIdleUpdateNeeded() override;
  oru::result_t IsUpdateAuto(bool* is_auto) override;
  oru::result_t SetHandleReducedBases(bool handle) override;
  // IAutoUpdateSettingsInit: nothing is rescheduled.
  oru::result_t SetInitialSettings(const AutoUpdateSettings* settings) override;
  // IAutoUpdateSettings: a new record reschedules.
  oru::result_t SetSettings(const AutoUpdateSettings* settings) override;
  oru::result_t GetSettings(AutoUpdateSettings* settings) override;

  // The events.
  oru::result_t OnBasesTypeChanged(const BasesTypeRecord* record, uint32_t kind) override;
  oru::result_t OnUpdateStarted() override { return oru::sOk; }
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent*) override { return oru::sOk; }
  oru::result_t OnUpdateFinished(bool outcome) override;
  oru::result_t OnSystemSuspending() override;
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }
  oru::result_t OnStateChanged(uint32_t state) override;
  void OnRescheduleNeeded() override;
  void OnUpdateStateChanged() override;
  void OnProfileSettingsChanged(cSerializable* message) override;
  void OnDelayedStartup() override;
  oru::result_t OnPreprocessStartTask(const TaskStartRequest* request, cSerializable* action) override;
  void OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                             uint32_t extra) override;
  void OnProfileModified(cSerializable* message) override;

  // Reads the Updater's run mode into the product state ("UpdateNotAuto")
  // and posts the news to the subscribers. Throws when the product state's
  // writer cannot be had, before anything is read or told.
  void RefreshAutoUpdateState();

 private:
  ~AutoUpdate() override = default;

  void NotifyUpdateAutoState(bool is_auto);
  void StoreServiceSettings(const AutoUpdateSettings& settings);
  oru::result_t CopySettingsIn(const AutoUpdateSettings* settings);

  // auto_update::ScheduleInputs
  AutoUpdateSettings Settings() override;
  bool LastUpdateFailed() override;
  uint64_t LastUpdateTime() override;
  std::optional<bool> IsIdle() override;
  std::optional<std::pair<oru::result_t, uint32_t>> BasesType() override;
  uint32_t InitMode() override;
  std::optional<std::u16string> OsStartDelayText() override;
  oru::result_t GetUpdaterTaskSettings(UpdaterTaskSettings* settings) override;
  int64_t ShiftDateTime(int64_t date_time, int32_t minutes) override;
  oru::result_t ReadUpdaterProfile(cProfileInfo* profile) override;
  oru::result_t WriteUpdaterProfile(cProfileInfo* profile) override;
  bool IsUpdaterRunning() override;
  bool SavesBatteryOnBattery() override;
  void StartUpdater() override;

  // A host object made by class id through the locator, or null.
  template <class I>
  I* HostObject(product_platform::InterfaceSlot<I>& slot, oru::clsid_t clsid);

  product_platform::EventSinkList m_state_sinks;
  product_platform::InterfaceSlot<bl_lib::IProductLifeCycleState> m_life_cycle;
  product_platform::InterfaceSlot<IUpdateState> m_update_state;
  product_platform::InterfaceSlot<bl_lib::IProductState> m_product_state;
  product_platform::InterfaceSlot<IUpdateController> m_controller;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync;
  product_platform::InterfaceSlot<IIdleService> m_idle;
  product_platform::InterfaceSlot<IAVBasesInfoProvider2> m_bases_info;
  product_platform::InterfaceSlot<network_state_provider::IInternetStateEventsSubscription> m_internet_source;

  AutoUpdateSettings m_settings;  // under the state lock
  std::atomic<bool> m_state_refreshed{false};
  auto_update::AutoUpdateSchedule m_schedule;
};

// The battery-saving option of the product settings.
uint32_t& BatterySavingOption(cBLSettings& settings);

}  // namespace updates
