// ResourceSavingTaskManager (class id 0x6E2315E1): keeps tasks of the types
// and scheduled names that an enabled mode lists from starting (the start
// refused with the mode's cancel reason) or running (stopped, or paused for
// a type whose state is Paused), and resumes and restarts them once no
// enabled mode holds them back. It learns of tasks only from the task-manager
// events and acts on them only through the older framework's task manager.
//
// Threading: one recursive lock guards every collection and stays held
// through the task-manager calls, the handlers and the restart pass's
// firing; handlers may call back in on the same thread. A re-check walks a
// snapshot of keys and looks each up again, as a state change may arrive
// inside the task manager's call and erase a record. Restarts run on the
// logic's asynchronous executor without the lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <boost/signals2/signal.hpp>

#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/profile_structures.h"
#include "core/public/tm_events.h"
#include "device_modes/legacy_task_manager.h"
#include "device_modes/public/profile_fields.h"
#include "device_modes/public/resource_saving_task_manager.h"
#include "runtime/basic_string.h"

namespace device_modes {

inline constexpr oru::clsid_t kResourceSavingTaskManagerClassId = 0x6E2315E1;

extern const product_platform::LogicRegistration kResourceSavingTaskManagerRegistration;

// Task states.
inline constexpr uint32_t kTaskStateCompleted = 0xD0;
inline constexpr uint32_t kTaskStatePaused = 0x100062;
bool IsTaskEndState(uint32_t state) noexcept;
bool IsTaskRunningState(uint32_t state) noexcept;

class ResourceSavingTaskManager final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IResourceSavingTaskManager>,
          product_platform::Sink<ITaskStartEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<IScheduledEventPreprocessedEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskPreprocessStartEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskStartPreprocessedEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITmProfileMessageEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::ITracesEnabledEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>>,
      public IResourceSavingModes,
      public IResourceSavingScheduledNames,
      public IResourceSavingTaskTypes {
 public:
  explicit ResourceSavingTaskManager(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // IResourceSavingTaskManager
  oru::result_t SetTaskSuppressState(const oru::string8_t& task_type, TaskSuppressState state) override;
  void ConnectForceRunCheck(boost::signals2::connection* out, ForceRunHandler handler,
                            const boost::weak_ptr<void>& tracked) override;
  void ConnectTaskSuppressed(boost::signals2::connection* out, TaskSuppressedHandler handler,
                             const boost::weak_ptr<void>& tracked) override;
  IResourceSavingModes* Modes() override { return this; }
  IResourceSavingScheduledNames* ScheduledNames() override { return this; }
  IResourceSavingTaskTypes* TaskTypes() override { return this; }

  // The parts
  void Reserved() override {}
  void EnableMode(const oru::string8_t& mode_id) override;
  void DisableMode(const oru::string8_t& mode_id) override;
  void SuppressScheduledTask(const oru::string8_t& mode_id, const oru::string8_t& task_name,
                             int32_t cancel_reason) override;
  void UnsuppressScheduledTask(const oru::string8_t& mode_id, const oru::string8_t& task_name) override;
  void SetModeSuppressions(const oru::string8_t& mode_id, const TaskTypeModeEntryList& entries,
                           int32_t cancel_reason) override;
  void SuppressScheduledTaskTypes(const oru::string8_t& mode_id, const TaskTypeSuppressionList& types,
                                  int32_t cancel_reason) override;
  void GetScheduledTaskTypesToSuppress(const oru::string8_t& mode_id, TaskTypeSuppressionList& types) override;
  void SuppressManualTaskTypes(const oru::string8_t& mode_id, const TaskTypeSuppressionList& types,
                               int32_t cancel_reason) override;
  void GetManualTaskTypesToSuppress(const oru::string8_t& mode_id, TaskTypeSuppressionList& types) override;
  void SuppressServiceTaskTypes(const oru::string8_t& mode_id, const TaskTypeSuppressionList& types,
                                int32_t cancel_reason) override;
  void GetServiceTaskTypesToSuppress(const oru::string8_t& mode_id, TaskTypeSuppressionList& types) override;
  std::set<oru::string8_t> GetSuppressingModes(const oru::string8_t& task_type, const oru::string8_t& task_name,
                                               uint32_t kinds) override;

  // Events
  // ScheduledTaskStarting: true lets the start go on.
  bool OnTaskStarting(const TaskStartRequest* profile, cSerializable* profile_info) override;
  // ScheduledTaskStarted
  void OnScheduledEventPreprocessed(const TaskStartRequest* profile, cSerializable* action, bool allowed) override;
  // TaskStarting: a negative result refuses the start.
  oru::result_t OnPreprocessStartTask(const TaskStartRequest* profile, cSerializable* start_context) override;
  // TaskStarted
  void OnTaskStartPreprocessed(const TaskStartRequest* profile, cSerializable* start_context,
                               oru::result_t result) override;
  // TaskStateChanged: a cProfileBase with its session id and new state.
  void OnTmMessage(cSerializable* profile) override;
  void OnTracesEnabled() override;

 private:
  ~ResourceSavingTaskManager() override = default;

  struct ModeData {
    bool isOn = false;
    int32_t reason = 0;
    std::set<oru::string8_t> scheduledTasksToSuppress;
    std::map<oru::string8_t, uint32_t> manualTaskTypesToSuppress;
    std::map<oru::string8_t, uint32_t> scheduledTaskTypesToSuppress;
    std::map<oru::string8_t, uint32_t> serviceTaskTypesToSuppress;
  };
  struct RejectedStartInfo {
    uint64_t id = 0;  // tells the records of one key apart
    int32_t threadPriority = 0;
    bool isStartedByUser = false;
    std::shared_ptr<cProfileInfo> schedule;  // scheduled starts only
    uint64_t time = 0;                       // UTC file time of the rejection
  };
  struct TaskStateRecord {
    int32_t threadPriority = 0;
    bool isScheduled = false;
    bool isStartedByUser = false;
    bool isSuppressed = false;
    uint32_t sessionId = 0;
  };
  struct FirstTrue {
    using result_type = bool;
    template <class It>
    bool operator()(It first, It last) const {
      for (; first != last; ++first) {
        if (*first) return true;
      }
      return false;
    }
  };

  ModeData& FindOrCreateMode(const oru::string8_t& mode_id);
  static std::map<oru::string8_t, uint32_t> ToMap(const TaskTypeSuppressionList& types);
  static void FillTypes(const std::map<oru::string8_t, uint32_t>& map, TaskTypeSuppressionList& types);
  void SuppressTypes(const char* text, const oru::string8_t& mode_id, const TaskTypeSuppressionList& types,
                     int32_t cancel_reason, std::map<oru::string8_t, uint32_t> ModeData::*list, uint32_t kinds);
  void GetTypes(const oru::string8_t& mode_id, TaskTypeSuppressionList& types,
                std::map<oru::string8_t, uint32_t> ModeData::*list);

  int32_t SuppressReasonByType(const oru::string8_t& type, uint32_t kind, uint32_t flag);
  int32_t SuppressReasonByName(const oru::string8_t& name, uint32_t flag);
  int32_t GetSuppressReason(const oru::string8_t& type, const oru::string8_t& name, bool is_scheduled,
                            bool is_started_by_user, uint32_t flag);
  void RecordTaskSession(const TaskStartRequest* profile, bool is_scheduled, bool is_started_by_user);
  void ReevaluateTasks(uint32_t kinds);
  bool IsPausedType(const oru::string8_t& type) const;
  bool StopTask(const oru::string8_t& type, const oru::string8_t& name);
  bool StartTask(const oru::string8_t& type, const oru::string8_t& name, int32_t priority);
  void RestartRejectedTasks();
  void RestartTask(const oru::string8_t& name, bool was_scheduled, uint64_t time, int32_t priority);

  LegacyTaskManager m_tm;
  std::map<oru::string8_t, TaskSuppressState> m_suppressed_states;
  std::map<oru::string8_t, ModeData> m_modes;
  std::multimap<oru::string8_t, RejectedStartInfo> m_rejected;
  uint64_t m_next_rejected_id = 1;
  std::map<oru::string8_t, TaskStateRecord> m_tasks;
  boost::signals2::signal<bool(const oru::string8_t&, const oru::string8_t&), FirstTrue> m_force_run;
  boost::signals2::signal<void(const oru::string8_t&, const oru::string8_t&)> m_task_suppressed;
  product_platform::EventDispatcherSlot m_scheduled_starting;
};

}  // namespace device_modes
