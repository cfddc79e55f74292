// What the edition's configurators set on the resource-saving, memory, gaming
// and busy-user logics.
#pragma once

#include <cstdint>

#include "contracts/ui/alerts.h"
#include "core/public/configuration.h"
#include "device_modes/public/resource_saving_task_manager.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"


namespace bl_lib {

// One task type of the power-saving task lists: its suppress flags and the
// kinds of start they hold for.
struct PowerSavingTask {
  oru::string8_t type;
  uint32_t flags;
  uint32_t kinds;
};
using PowerSavingTaskList = oru::vector_t<PowerSavingTask>;

}  // namespace bl_lib


struct IMemoryManagerSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xB76FEEF1;
  virtual oru::result_t PerformWarmup(bool do_warmup) = 0;                                   // slot 3
  virtual oru::result_t SetPeriodicTrimInterval(uint32_t interval_ms, bool force_trim) = 0;  // slot 4

 protected:
  ~IMemoryManagerSettings() = default;
};

using IMemoryManager = IMemoryManagerSettings;

// The gaming mode's alert decision maker: the alert logic's three questions
// (slots 3-5), then what the edition and other callers set.
struct IAlertDecisionMaker : IAlertShowDecisionMaker {
  static constexpr oru::iid_t iid = 0x19AAB9F6;
  // Replaces the task types the mode holds back; they reach the task manager
  // with the next application of the settings.
  virtual void SetSuppressedTaskTypes(const TaskTypeModeEntryList& entries) = 0;  // slot 6
  virtual void SetDelayedAlerts(const bl_lib::IdList& alert_ids) = 0;             // slot 7
  virtual void SetAlwaysShownAlerts(const bl_lib::IdList& alert_ids) = 0;         // slot 8

 protected:
  ~IAlertDecisionMaker() = default;
};

// The busy-user decider's configuration; the callback of PostponeIfUserBusy
// is woken (slot 3) once the user is free.
struct IBusyUserDeciderConfig : oru::IObject {
  static constexpr oru::iid_t iid = 0x667CF69B;
  virtual oru::result_t SetDelayedAlerts(const bl_lib::IdList& ids) = 0;                     // slot 3
  virtual oru::result_t PostponeIfUserBusy(oru::IObject* callback, bool* postponed) = 0;    // slot 4
  virtual oru::result_t SetDelayedUiNotifications(const bl_lib::IdList& ids) = 0;           // slot 5

 protected:
  ~IBusyUserDeciderConfig() = default;
};

struct IHibernationTaskTypes : oru::IObject {
  static constexpr oru::iid_t iid = 0x6F0EBDD6;
  virtual oru::result_t SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) = 0;  // slot 3

 protected:
  ~IHibernationTaskTypes() = default;
};

struct IConnectedStandbyTaskTypes : oru::IObject {
  static constexpr oru::iid_t iid = 0xB34B71FE;
  virtual oru::result_t SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) = 0;  // slot 3

 protected:
  ~IConnectedStandbyTaskTypes() = default;
};
