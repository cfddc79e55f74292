// The resource-saving task manager: named modes during which tasks of listed
// types, and scheduled tasks of listed names, are refused or stopped, and
// resumed or restarted once no mode holds them back. One object: the main
// part hands out the mode, scheduled-name and task-type parts.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// How a running task of a type is held back.
enum class TaskSuppressState : uint32_t { Stopped = 0, Paused = 1 };

// Kinds of task start, as bits.
inline constexpr uint32_t kTaskKindScheduled = 1;
inline constexpr uint32_t kTaskKindManual = 2;
inline constexpr uint32_t kTaskKindService = 4;
inline constexpr uint32_t kTaskKindAll = 7;

// Suppress flags, as bits: refuse the start, stop or pause the running task.
inline constexpr uint32_t kSuppressStart = 1;
inline constexpr uint32_t kSuppressRun = 2;

// Cancel reasons of the product's modes.
inline constexpr int32_t kGamingModeCancelReason = static_cast<int32_t>(0xA191000A);
inline constexpr int32_t kHibernationCancelReason = static_cast<int32_t>(0xA1910006);
inline constexpr int32_t kConnectedStandbyCancelReason = static_cast<int32_t>(0xA1910008);
inline constexpr int32_t kCostAwareNetworkingCancelReason = static_cast<int32_t>(0xA1910009);

struct TaskTypeSuppression {
  oru::string8_t type;
  uint32_t flags = 0;
};
using TaskTypeSuppressionList = oru::vector_t<TaskTypeSuppression>;

// One entry of SetModeSuppressions: a type, its flags and the kinds it holds for.
struct TaskTypeModeEntry {
  oru::string8_t type;
  uint32_t flags = 0;
  uint32_t kinds = 0;
};
using TaskTypeModeEntryList = oru::vector_t<TaskTypeModeEntry>;

// (task type, task name) -> true: the task runs whatever the modes say.
using ForceRunHandler = std::function<bool(const oru::string8_t& type, const oru::string8_t& name)>;
// Told after a task was stopped or paused.
using TaskSuppressedHandler = std::function<void(const oru::string8_t& type, const oru::string8_t& name)>;

struct IResourceSavingModes {
  virtual void Reserved() = 0;  // the part's destructor
  virtual void EnableMode(const oru::string8_t& mode_id) = 0;
  virtual void DisableMode(const oru::string8_t& mode_id) = 0;

 protected:
  ~IResourceSavingModes() = default;
};

struct IResourceSavingScheduledNames {
  virtual void Reserved() = 0;  // the part's destructor
  virtual void SuppressScheduledTask(const oru::string8_t& mode_id, const oru::string8_t& task_name,
                                     int32_t cancel_reason) = 0;
  virtual void UnsuppressScheduledTask(const oru::string8_t& mode_id, const oru::string8_t& task_name) = 0;

 protected:
  ~IResourceSavingScheduledNames() = default;
};

struct IResourceSavingTaskTypes {
  virtual void Reserved() = 0;  // the part's destructor
  virtual void SetModeSuppressions(const oru::string8_t& mode_id, const TaskTypeModeEntryList& entries,
                                   int32_t cancel_reason) = 0;
  virtual void SuppressScheduledTaskTypes(const oru::string8_t& mode_id, const TaskTypeSuppressionList& types,
                                          int32_t cancel_reason) = 0;
  virtual void GetScheduledTaskTypesToSuppress(const oru::string8_t& mode_id, TaskTypeSuppressionList& types) = 0;
  virtual void SuppressManualTaskTypes(const oru::string8_t& mode_id, const TaskTypeSuppressionList& types,
                                       int32_t cancel_reason) = 0;
  virtual void GetManualTaskTypesToSuppress(const oru::string8_t& mode_id, TaskTypeSuppressionList& types) = 0;
  virtual void SuppressServiceTaskTypes(const oru::string8_t& mode_id, const TaskTypeSuppressionList& types,
                                        int32_t cancel_reason) = 0;
  virtual void GetServiceTaskTypesToSuppress(const oru::string8_t& mode_id, TaskTypeSuppressionList& types) = 0;
  // The modes that are on and list the type (for the kinds asked) or, for
  // kind 1, the scheduled name; flags are not looked at.
  virtual std::set<oru::string8_t> GetSuppressingModes(const oru::string8_t& task_type, const oru::string8_t& task_name,
                                                       uint32_t kinds) = 0;

 protected:
  ~IResourceSavingTaskTypes() = default;
};

struct IResourceSavingTaskManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x90DC697D;

  virtual oru::result_t SetTaskSuppressState(const oru::string8_t& task_type, TaskSuppressState state) = 0;  // slot 3
  // The handler is connected at the back and ends with `tracked`.
  virtual void ConnectForceRunCheck(boost::signals2::connection* out, ForceRunHandler handler,
                                    const boost::weak_ptr<void>& tracked) = 0;  // slot 4
  virtual void ConnectTaskSuppressed(boost::signals2::connection* out, TaskSuppressedHandler handler,
                                     const boost::weak_ptr<void>& tracked) = 0;  // slot 5
  // The further parts, borrowed from this object.
  virtual IResourceSavingModes* Modes() = 0;                     // slot 6
  virtual IResourceSavingScheduledNames* ScheduledNames() = 0;   // slot 7
  virtual IResourceSavingTaskTypes* TaskTypes() = 0;             // slot 8

 protected:
  ~IResourceSavingTaskManager() = default;
};
