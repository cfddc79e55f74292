// What the older framework's task manager tells the business logic, as the
// core forwards it, and the events the task-manager events logic fires.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"
#include "runtime/serializable.h"

// What the task manager tells the business logic, as the core forwards it.
struct ITmEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3EED275C;

  // A profile's or task's settings changed. 0x80000046 for null settings.
  virtual oru::result_t OnSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                          uint32_t extra) = 0;                          // slot 3
  virtual oru::result_t GetStatistics(uint32_t unused, cSerializable* statistics) = 0;  // slot 4
  virtual oru::result_t OnRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;  // slot 5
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

  virtual bool OnTaskStarting(const TaskStartRequest* request) = 0;  // slot 3

 protected:
  ~ITaskStartEvents() = default;
};
