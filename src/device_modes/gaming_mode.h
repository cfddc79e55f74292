// GamingMode (class id 0xF5876B53): while a game or a full-screen
// application runs and the user's settings allow it, the product steps back:
// the resource-saving mode "ModeId_GamingMode" is on, the HIPS controller is
// told, every user-interface session has the Fullscreen activity, alerts are
// suppressed (but those always shown) and balloons postponed. Heavy
// application usage turns the same mode on (the saving mode). A task the
// mode holds back runs anyway once it has waited more than 24 hours; the
// first hold-back of each task is kept in "LastTaskRun".
//
// Threading: one recursive lock (the logic's state lock) guards the state.
// Task-manager calls decided under it are queued and made, in decision
// order, by the thread that leaves the lock: the task manager calls the
// force-run check, which takes this lock, while holding its own. Events are
// fired, statistics and activity updates made, without the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/interface_slot.h"
#include "contracts/ui/user_activities.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/logics/legacy_event_sink_stub.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "device_modes/decider_change_sinks.h"
#include "device_modes/public/configuration.h"
#include "device_modes/public/gaming_mode.h"
#include "device_modes/public/resource_saving_task_manager.h"
#include "device_modes/structured_feature_usage_helper.h"
#include "diagnostics/public/hips_control.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace device_modes {

inline constexpr const char* kGamingModeSource = "gaming_mode";
inline constexpr const char* kGamingModeModeId = "ModeId_GamingMode";
inline constexpr uint64_t kNoTime = ~uint64_t{0};

extern const product_platform::LogicRegistration kGamingModeRegistration;

class GamingMode final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IFullScreenStateSink>,
          product_platform::Served<IAlertDecisionMaker, product_platform::listing::kExclusive>,
          product_platform::Served<IFullScreenState, product_platform::listing::kExclusive>,
          ServedChangeSinks<IBalloonDeciderChangeSinks>, product_platform::Sink<bl_lib::IBalloonShowDecisionMaker>,
          product_platform::Sink<IObservableEvents>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITmProfileMessageEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>> {
 public:
  explicit GamingMode(product_platform::LogicContext* context);

  // Fetches and keeps the five interfaces it requires.
  void AcquireDependencies() override;

  // IFullScreenStateSink
  oru::result_t OnFullScreenStateChanged(bool on) override;
  // IFullScreenState
  oru::result_t IsFullScreen(bool* on) override;

  // IAlertDecisionMaker
  oru::result_t Decide(uint32_t* result, const TaskDescriptor* task, const AlertRequestView* request) override;
  oru::result_t DecideForAskAction(uint32_t* result, uint32_t action_id, cSerializable* action) override;
  bool Postpone(const TaskDescriptor* task, const AlertRequestView* request, IAlertPostponeCallback* callback) override;
  void SetSuppressedTaskTypes(const TaskTypeModeEntryList& entries) override;
  void SetDelayedAlerts(const bl_lib::IdList& alert_ids) override;
  void SetAlwaysShownAlerts(const bl_lib::IdList& alert_ids) override;

  // The balloon decision.
  oru::result_t Decide(const bl_lib::BalloonInfo& balloon, const bl_lib::UiState* ui, bool reevaluation,
                       uint32_t* result) override;

  // The host's process observer.
  oru::result_t OnPublish(const void* key, const oru::anyptr_holder_t& record) override;

  // Life-cycle events.
  void OnProductStarted(bool not_restart) override;
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnSettingsChanged(const cSerializable* old_settings, const cSerializable* new_settings) override;
  void OnProductGoingToStop() override;
  // A task's state changed.
  void OnTmMessage(cSerializable* message) override;

  // The task manager's question: must the held-back task run anyway?
  bool ForceRunCheck(const oru::string8_t& type, const oru::string8_t& name);
  void OnImportantActivityChanged(const GuiId& session, bool has_any);
  // The exit check, 5500 ms after the last game or full screen ended.
  void LeaveGamingSituation();

 private:
  class ExitCheck;
  using PendingCall = std::function<void(IResourceSavingTaskManager*)>;

  ~GamingMode() override;

  DeciderChangeSinks& ChangeSinksOf(oru::iid_t) override { return *m_change_sinks; }

  bool ModeActive() const { return m_enabled_by_settings && m_detected; }
  bool IsStopping() const;

  // Under the lock.
  void ApplySettings(bool allowed);
  void ApplyMode();
  void EnterGamingSituation(const char* trigger, const CategoryGuid* category);
  void ResumePostponed();
  uint32_t DecideByMode();
  void SaveLastTaskRun();
  void ReportStatistic(const char* action, oru::anydescrptr_holder_t<> details, bool finish);
  void QueueTaskManagerCall(PendingCall call);

  // Without the lock: the queued task-manager calls, in order.
  void DrainTaskManagerCalls();
  void FireFullScreenChanged(bool on);
  template <class T>
  oru::anydescrptr_holder_t<> Details(const T& value);

  IResourceSavingTaskManager* TaskManager();
  IUserActivities* Activities();

  const oru::string8_t m_mode_id{kGamingModeModeId};
  int32_t m_process_events_subscription = -1;
  oru::objptr_t<IHipsServiceStateController> m_hips;
  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<oru::IRunnable> m_exit_check;
  std::shared_ptr<StructuredFeatureUsageHelper> m_statistics;
  oru::objptr_t<DeciderChangeSinks> m_change_sinks = DeciderChangeSinks::Create();

  TaskTypeModeEntryList m_suppressed_task_types;
  std::unordered_map<std::string, uint64_t> m_last_task_run{8};
  oru::objptr_t<bl::IPersistentStructure> m_last_task_run_param;
  std::vector<uint32_t> m_delayed_alerts;
  std::vector<oru::objptr_t<IAlertPostponeCallback>> m_postponed_alerts;
  std::vector<uint32_t> m_always_shown_alerts;
  std::vector<uint64_t> m_running_games;
  std::string m_last_category_id;
  uint64_t m_detected_at = kNoTime;
  bool m_full_screen = false;
  bool m_enabled_by_settings = false;
  bool m_detected = false;
  bool m_saving_mode = false;

  std::mutex m_pending_lock;
  std::deque<PendingCall> m_pending;
  bool m_draining = false;

  product_platform::EventDispatcherSlot m_full_screen_changed;
  product_platform::InterfaceSlot<IUserActivities> m_activities;
  product_platform::InterfaceSlot<IUserActivitySubscription> m_activity_subscription;
  product_platform::InterfaceSlot<bl_lib::IBalloonShowDecisionMakerRegistry> m_balloon_makers;
  product_platform::InterfaceSlot<IResourceSavingTaskManager> m_task_manager;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
};

// The key a task's hold-back time is kept under: its name up to the first "$".
std::string GamingTaskKey(std::string_view name);

}  // namespace device_modes
