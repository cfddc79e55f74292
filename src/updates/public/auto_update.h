// The automatic update of the bases as other components and the hosts see
// it: its settings record, the task-manager facade that hands out the
// Updater's task settings, and the records those settings are made of.
#pragma once

#include <cstdint>

#include "core/public/service_manager.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

// The service settings of "bl.AutoUpdate", in minutes.
struct AutoUpdateSettings {
  uint32_t successPeriod = 0;
  uint32_t failurePeriod = 0;
  bool acceptNotifiedPeriods = false;
};
ORU_SER_OBJECT(AutoUpdateSettings, 0x6313A73D);

// Header-only: the host's service manager keeps these settings too.
inline constexpr oru::SerFieldDescriptor kAutoUpdateSettingsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "successPeriod", 0, ORU_SER_OFFSET_SIZE(AutoUpdateSettings, successPeriod)),
    oru::SerField(oru::ser_type::kUInt32, "failurePeriod", 0, ORU_SER_OFFSET_SIZE(AutoUpdateSettings, failurePeriod)),
    oru::SerField(oru::ser_type::kBool, "acceptNotifiedPeriods", 0,
                  ORU_SER_OFFSET_SIZE(AutoUpdateSettings, acceptNotifiedPeriods)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kAutoUpdateSettingsDescriptor{
    0x6313A73D, "AutoUpdateSettings", static_cast<uint32_t>(sizeof(AutoUpdateSettings)), kAutoUpdateSettingsFields,
    &oru::SerObjDescriptorImpl<AutoUpdateSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const AutoUpdateSettings_SerObjTraits::descriptor =
    &kAutoUpdateSettingsDescriptor;

inline constexpr const char16_t* kAutoUpdateServiceName = u"bl.AutoUpdate";
inline constexpr oru::clsid_t kAutoUpdateClassId = 0x288A7440;

// One update source of the Updater task; only kind and enabled are read here.
struct UpdateSourceSettings {
  uint32_t kind = 0;
  oru::string16_t first;
  oru::string16_t second;
  uint8_t value = 0;
  bool enabled = false;
};

// The settings record of the task "Updater".
struct UpdaterTaskSettings {
  UpdaterTaskSettings() = default;
  UpdaterTaskSettings(const UpdaterTaskSettings& other) { *this = other; }
  // Every field is copied; the sources go element by element into a list
  // that keeps this record's allocator.
  UpdaterTaskSettings& operator=(const UpdaterTaskSettings& other) {
    if (this == &other) return *this;
    oru::types::vector_t<UpdateSourceSettings> copied(sources.get_allocator());
    copied.reserve(other.sources.size());
    for (const UpdateSourceSettings& source : other.sources) copied.push_back(source);
    sources.swap(copied);
    value = other.value;
    text = other.text;
    for (int i = 0; i < 4; ++i) flags[i] = other.flags[i];
    flag = other.flag;
    texts = other.texts;
    last_value = other.last_value;
    return *this;
  }

  oru::types::vector_t<UpdateSourceSettings> sources;
  uint8_t value = 0;
  oru::string16_t text;
  bool flags[4] = {false, true, true, true};
  bool flag = true;
  oru::types::vector_t<oru::string8_t> texts;
  uint8_t last_value = 0;
};
ORU_SER_OBJECT(UpdaterTaskSettings, 0x2F6AAC48);

// The task manager keeps the Updater's settings and hands them over in
// memory; neither side writes them through a serializer, so no field is
// described.
inline constexpr oru::SerFieldDescriptor kUpdaterTaskSettingsFields[] = {oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kUpdaterTaskSettingsDescriptor{
    0x2F6AAC48, "UpdaterTaskSettings", static_cast<uint32_t>(sizeof(UpdaterTaskSettings)), kUpdaterTaskSettingsFields,
    &oru::SerObjDescriptorImpl<UpdaterTaskSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const UpdaterTaskSettings_SerObjTraits::descriptor =
    &kUpdaterTaskSettingsDescriptor;

// The account a task runs under.
struct TaskAccount {
  oru::string16_t userName;
  oru::string16_t password;
};

// What the task-manager facade fills for one task; empty before the call.
// The automatic update reads only the settings; a task profile takes the
// whole record when its settings are changed (task_configuration.h), where
// a validity of 0 marks the record as invalid.
struct TaskConfiguration {
  oru::anydescrptr_holder_t<> value;
  oru::string16_t name;
  oru::string16_t description;
  uint32_t values[4] = {};
  oru::anydescrptr_holder_t<> settings;
  bool enabled = false;
  uint32_t validity = 0;
  uint32_t kind = 3;
  oru::anydescrptr_holder_t<> schedule;
  TaskAccount account;
};

// An on-demand task's schedule and account, and which of them to apply.
struct OnDemandTaskConfig {
  static constexpr uint32_t kApplySchedule = 2;
  static constexpr uint32_t kApplyAccount = 4;

  oru::anydescrptr_holder_t<> schedule;
  TaskAccount account;
  uint32_t options = 0;
};

struct ITaskManagerFacade : oru::IObject {
  static constexpr oru::iid_t iid = 0x6E3B94EB;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;  // slot 6
  virtual oru::result_t Reserved7() = 0;  // slot 7
  // The configuration of the named task; 0x8000004C for an unknown task.
  virtual oru::result_t GetTaskConfig(const char16_t* task, TaskConfiguration* configuration) = 0;  // slot 8
  // The parts of `configuration` its options name, for the named on-demand
  // task; 0x80000046 for null arguments.
  virtual oru::result_t SetOnDemandTaskConfig(const char16_t* task,
                                              const OnDemandTaskConfig* configuration) = 0;  // slot 9
  virtual oru::result_t Reserved10() = 0;  // slot 10
  virtual oru::result_t Reserved11() = 0;  // slot 11
  virtual oru::result_t Reserved12() = 0;  // slot 12
  virtual oru::result_t Reserved13() = 0;  // slot 13
  // The identifier of the named profile's task.
  virtual oru::result_t GetTaskId(const char16_t* profile, uint32_t* id) = 0;  // slot 14

 protected:
  ~ITaskManagerFacade() = default;
};

// What the host and the configurators ask of the automatic update.
struct IAutoUpdate : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4A7A6E5;

  virtual oru::result_t GetSuccessPeriod(uint32_t* minutes) = 0;  // slot 3
  virtual oru::result_t GetFailurePeriod(uint32_t* minutes) = 0;  // slot 4
  // 0 when an idle-time update is due, 1 when not, a failure code.
  virtual oru::result_t IsIdleUpdateNeeded() = 0;            // slot 5
  virtual oru::result_t IsUpdateAuto(bool* is_auto) = 0;     // slot 6
  virtual oru::result_t SetHandleReducedBases(bool handle) = 0;  // slot 7

 protected:
  ~IAutoUpdate() = default;
};

// The service manager hands the settings of "bl.AutoUpdate" through these:
// once at start, then after each stored change.
using IAutoUpdateSettingsInit = IInitialServiceSettings<0xCCF243A3, AutoUpdateSettings>;
using IAutoUpdateSettings = IServiceSettings<0xEBF4608F, AutoUpdateSettings>;

// Lets an outside party propose new update periods (minutes); they are taken
// only when the settings accept notified periods.
struct IUpdateAutoPeriodNotify : oru::IObject {
  static constexpr oru::iid_t iid = 0x0467F56F;

  virtual oru::result_t NotifyUpdateAutoPeroid(uint32_t success_period, uint32_t failure_period) = 0;  // slot 3

 protected:
  ~IUpdateAutoPeriodNotify() = default;
};

// What a subscriber of IAutoUpdateStateSubscription hears after every
// refresh of the auto-update state.
struct IAutoUpdateStateEvents : oru::IObject {
  virtual void OnUpdateAutoChanged(bool is_auto) = 0;  // slot 3

 protected:
  ~IAutoUpdateStateEvents() = default;
};

// Slot 3 subscribes an IAutoUpdateStateEvents sink (duplicates allowed),
// slot 4 unsubscribes it (0x8000004C for one not subscribed).
using IAutoUpdateStateSubscription = product_platform::ISinkSubscription<0x041C7E93>;

// Fired outside this module when the Updater's schedule is to be worked out
// again.
struct IAutoUpdateRescheduleEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x9FAA1937;

  virtual void OnRescheduleNeeded() = 0;  // slot 3

 protected:
  ~IAutoUpdateRescheduleEvents() = default;
};
