// What the older framework's task manager tells the business logic, as the
// core forwards it, and the events the task-manager events logic fires.
#pragma once

#include <cstdint>

#include "core/public/profile_structures.h"
#include "core/public/ui_sessions.h"
#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"

// What the task manager tells the business logic, as the core forwards it.
struct ITmEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3EED275C;

  // A profile's or task's settings changed. 0x80000046 for null settings.
  virtual oru::result_t OnSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                          uint32_t extra) = 0;                          // slot 3
  virtual oru::result_t GetStatistics(uint32_t unused, cSerializable* statistics) = 0;  // slot 4
  // The third and fourth values are pointer-sized: subscribers of the
  // request event read them as a service name and an out pointer.
  virtual oru::result_t OnRequest(uint32_t a, uint32_t b, uintptr_t c, uintptr_t d) = 0;  // slot 5
  virtual oru::result_t AskAction(void* task, uint32_t action, cSerializable* action_data, void* routing,
                                  uint32_t* wait_for_ui) = 0;                                               // slot 6
  virtual oru::result_t FilterTaskMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;  // slot 7

 protected:
  ~ITmEvents() = default;
};

// Fired for a settings change of any kind but 4 and 7; subscribers may change
// the settings in place before the task manager uses them.
struct ITaskSettingsChangedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x1089CD62;

  virtual void OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                     uint32_t extra) = 0;  // slot 3

 protected:
  ~ITaskSettingsChangedEvents() = default;
};

// Fired for a settings change of kind 4: a profile's notification settings.
struct INotifySettingsChangedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xE0B508C7;

  virtual void OnNotifySettingsChanged(const char* profile, cSerializable* settings) = 0;  // slot 3

 protected:
  ~INotifySettingsChangedEvents() = default;
};

// What a task asks before the task manager starts it.
struct TaskStartRequest {
  uint32_t field1;
  uint32_t field2;
  uint32_t field3;
  cStringObj taskType;     // fields four to six
  const char16_t* name;  // the task's name; null allowed
};

// Fired before a task is started; every subscriber must answer true for the
// start to go on.
struct ITaskStartEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xBDF9D8BC;

  virtual bool OnTaskStarting(const TaskStartRequest* request, cSerializable* action) = 0;  // slot 3

 protected:
  ~ITaskStartEvents() = default;
};

// Fired before the task manager starts a task; the first negative answer
// refuses the start with that code.
struct ITaskPreprocessStartEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x927B0B20;

  virtual oru::result_t OnPreprocessStartTask(const TaskStartRequest* request, cSerializable* action) = 0;  // slot 3

 protected:
  ~ITaskPreprocessStartEvents() = default;
};

// What the task manager asks before it starts a task or runs a scheduled
// event of one.
struct ITmPreprocessor : oru::IObject {
  static constexpr oru::iid_t iid = 0x21AD69B0;

  virtual oru::result_t PreprocessStartTask(const TaskStartRequest* task, cSerializable* action) = 0;  // slot 3
  // 0, or 0x80000051 when a subscriber cancelled the event.
  virtual oru::result_t PreprocessScheduledEvent(const TaskStartRequest* task, cSerializable* action) = 0;  // slot 4

 protected:
  ~ITmPreprocessor() = default;
};

// An alert of a legacy task: 0 when it is to be shown, 0x21910001 when a
// default answer was set.
struct ITmAlertHandler : oru::IObject {
  static constexpr oru::iid_t iid = 0x693AAB69;

  virtual oru::result_t AskAction(cSerializable* action, uint32_t action_id, GuiId* routing,
                                  uint32_t* wait_for_ui) = 0;  // slot 3

 protected:
  ~ITmAlertHandler() = default;
};
inline constexpr oru::result_t kAlertDefaultAnswerSet = static_cast<oru::result_t>(0x21910001);

// Told when the user interface changed a profile's settings, with the
// stored settings as they were before.
struct ISettingsChangedByUiEmulator : oru::IObject {
  static constexpr oru::iid_t iid = 0x34C350DB;

  // `new_level` 0xFFFFFFFF: the level is not changed.
  virtual oru::result_t OnSettingsChangedByUi(const char* profile, cSerializable* old_settings,
                                              cSerializable* new_settings, uint32_t new_level) = 0;  // slot 3

 protected:
  ~ISettingsChangedByUiEmulator() = default;
};

// A profile's configuration changed from outside the service, old and new;
// the pointers are valid during the call only. Fired from a pipeline in the
// order of the changes.
struct ISettingsChangedByUIAsyncEvent : oru::IObject {
  static constexpr oru::iid_t iid = 0x2ADCB7E5;

  virtual void OnSettingsChangedByUIAsync(const char* profile, const cProfileConfig* old_config,
                                          const cProfileConfig* new_config) = 0;  // slot 3

 protected:
  ~ISettingsChangedByUIAsyncEvent() = default;
};

// --- what the task manager's calls become ---

// An ask action of the task manager itself (no task): the first answer other
// than 0x80027001 is the task manager's.
struct ILegacyServiceAskActionEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x582B0050;
  virtual oru::result_t OnLegacyServiceAskAction(uint32_t action_id, cSerializable* action) = 0;  // slot 3

 protected:
  ~ILegacyServiceAskActionEvents() = default;
};

// An alert's default action may be changed: true when a subscriber did.
struct IAskActionDefaultChangeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xB4F6435D;
  virtual bool OnChangeDefaultAction(uint32_t action_id, cSerializable* action) = 0;  // slot 3

 protected:
  ~IAskActionDefaultChangeEvents() = default;
};

// An alert that is not shown: true when a subscriber set its answer.
struct IAskActionDefaultAnswerEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xBE39DC0C;
  virtual bool SetDefaultAnswer(uint32_t action_id, cSerializable* action) = 0;  // slot 3

 protected:
  ~IAskActionDefaultAnswerEvents() = default;
};

// An alert that is shown: subscribers may set the wait-for-UI flag.
struct IAskActionAppearanceEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xF7C82FD3;
  virtual void AdjustAppearance(cSerializable* action, uint32_t action_id, GuiId* routing,
                                uint32_t* wait_for_ui) = 0;  // slot 3

 protected:
  ~IAskActionAppearanceEvents() = default;
};

// An alert that is shown: subscribers may say which user interface shows it.
struct IAskActionRoutingEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xA2E2F478;
  virtual void SetRoutingParams(cSerializable* action, GuiId* routing) = 0;  // slot 3

 protected:
  ~IAskActionRoutingEvents() = default;
};

// Statistics asked of the business logic: the first answer other than
// 0x80027001 (0x799EBF03 first, then 0x966C44DE).
template <oru::iid_t Iid>
struct IStatisticsRequestEventsOf : oru::IObject {
  static constexpr oru::iid_t iid = Iid;
  virtual oru::result_t OnGetStatistics(cSerializable* statistics) = 0;  // slot 3

 protected:
  ~IStatisticsRequestEventsOf() = default;
};
using IStatisticsRequestEvents = IStatisticsRequestEventsOf<0x799EBF03>;
using ILegacyStatisticsRequestEvents = IStatisticsRequestEventsOf<0x966C44DE>;

// A request for a named service object of the older framework, as the task
// manager forwards it; the first answer other than 0x80027001 is the answer.
struct IServiceObjectRequestEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xA799358A;

  virtual oru::result_t OnServiceObjectRequest(const char* service_name, belvok::ObjectRef** out) = 0;  // slot 3

 protected:
  ~IServiceObjectRequestEvents() = default;
};

struct ITaskMessageFilterEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x65CB392A;
  virtual void OnFilterTaskMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;  // slot 3

 protected:
  ~ITaskMessageFilterEvents() = default;
};

// A settings change of kind 7: a profile's identity record.
struct IProfileBaseChangedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x9394618B;
  virtual void OnProfileBaseChanged(cSerializable* profile) = 0;  // slot 3

 protected:
  ~IProfileBaseChangedEvents() = default;
};

// After the start of a task was preprocessed, with the preprocess result.
struct ITaskStartPreprocessedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xDA445B43;
  virtual void OnTaskStartPreprocessed(const TaskStartRequest* task, cSerializable* action,
                                       oru::result_t result) = 0;  // slot 3

 protected:
  ~ITaskStartPreprocessedEvents() = default;
};

// After a scheduled event was preprocessed: whether it may run.
struct IScheduledEventPreprocessedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x007949A6;
  virtual void OnScheduledEventPreprocessed(const TaskStartRequest* task, cSerializable* action,
                                            bool allowed) = 0;  // slot 3

 protected:
  ~IScheduledEventPreprocessedEvents() = default;
};

// --- what the host's sources and the task manager's messages become ---

// The host's settings-change notification (its first and third values).
struct IHostSettingsChangeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xC34C73D1;
  virtual void OnHostSettingsChange(uintptr_t first, uintptr_t third) = 0;  // slot 3

 protected:
  ~IHostSettingsChangeEvents() = default;
};

// The host's service-configuration notifications with two values (its
// fourth and fifth operations).
template <oru::iid_t Iid>
struct IServiceConfigurationEventsOf : oru::IObject {
  static constexpr oru::iid_t iid = Iid;
  virtual void OnServiceConfiguration(uintptr_t first, uintptr_t second) = 0;  // slot 3

 protected:
  ~IServiceConfigurationEventsOf() = default;
};
// A stored service configuration; `settings` is the new settings value.
struct OruServiceConfiguration {
  uint32_t header = 0;
  oru::anydescrptr_holder_t<> settings;
};

// A service configuration is being stored (subscription 0x993E09F2).
struct IServiceConfigurationStoreEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xE50DCEF8;
  virtual void CustomizeOruServiceConfigurationOnStore(const oru::string16_t& service_name,
                                                       const OruServiceConfiguration& configuration) = 0;  // slot 3

 protected:
  ~IServiceConfigurationStoreEvents() = default;
};
using IServiceConfigurationEvents5 = IServiceConfigurationEventsOf<0x54F2E6F7>;

// A host service (task) is about to get its settings: its name and a holder
// of the settings, which a subscriber may change in place.
struct IServiceConfigurationCustomizeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x5716C89F;

  // `name_first`..`name_last` is the name; `settings` the service's settings.
  virtual oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                               const oru::anydescrptr_holder_t<>* settings) = 0;  // slot 3

 protected:
  ~IServiceConfigurationCustomizeEvents() = default;
};

// A message of the task manager's message class 0xC5F5A72E, with its
// structure.
template <oru::iid_t Iid>
struct ITmMessageEventsOf : oru::IObject {
  static constexpr oru::iid_t iid = Iid;
  virtual void OnTmMessage(cSerializable* message) = 0;  // slot 3

 protected:
  ~ITmMessageEventsOf() = default;
};
using ITmProfileMessageEvents = ITmMessageEventsOf<0xF9783FCE>;     // message 0x1000
using ITmProfileStoppedEvents = ITmMessageEventsOf<0x8B1B98A2>;     // message 0x1000, a stopping state
using ITmMessage1002Events = ITmMessageEventsOf<0xB949B824>;
using ITmMessage1003Events = ITmMessageEventsOf<0xEBE5FA25>;
using ITmMessage1004Events = ITmMessageEventsOf<0x816B16DB>;
using ITmMessage1005Events = ITmMessageEventsOf<0x96CC6D04>;
using ITmMessage1009Events = ITmMessageEventsOf<0x493D672A>;
inline constexpr uint32_t kTmMessageClass = 0xC5F5A72E;
