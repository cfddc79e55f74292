// Interfaces of other subsystems' logics that the core's own logics call:
// the notification reporter, the init-mode resetter's start-up processing,
// the reboot manager's start information, the remote-client factory and the
// task-start event. Declared here until the subsystem that implements each
// lands, which then takes the declaration over unchanged.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"

// The notification reporter: shows a product state as a notification. Its
// results are advisory; callers may ignore them.
struct INotificationReporter : oru::IObject {
  static constexpr oru::iid_t iid = 0x5301FE4F;

  virtual oru::result_t ReportNotification(const oru::string8_t& name) = 0;        // slot 3
  virtual oru::result_t ReportOldNotification(const oru::string8_t& name) = 0;     // slot 4
  virtual oru::result_t ReportMissedNotification(const oru::string8_t& name) = 0;  // slot 5

 protected:
  ~INotificationReporter() = default;
};

// The first-start work of the init-mode resetter.
struct IInitModeProcessing : oru::IObject {
  static constexpr oru::iid_t iid = 0x1E997752;

  // Whether the product settings are in init mode.
  virtual bool IsInitMode() = 0;  // slot 3
  // True when the start-up is to be interrupted (install mode, or Windows
  // changed), false when it goes on.
  virtual bool ProcessInitMode() = 0;  // slot 4

 protected:
  ~IInitModeProcessing() = default;
};

// Start kinds of IRebootStartInfo::GetStartInfo.
inline constexpr uint32_t kStartKindServiceRestart = 1;  // Windows kept running
inline constexpr uint32_t kStartKindAfterReboot = 2;     // first start after a Windows restart
inline constexpr uint32_t kStartKindFirstStart = 3;      // first start since installation

// The reboot manager's start information and reboot counters.
struct IRebootStartInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x6ED7209B;

  virtual void GetStartInfo(bool* started_after_reboot, uint32_t* start_kind) = 0;  // slot 3
  virtual uint32_t GetRebootsSinceInstall() = 0;                                     // slot 4
  virtual void SetRebootsSinceInstall(uint32_t value) = 0;                           // slot 5
  virtual uint32_t GetRebootsInUserMode() = 0;                                       // slot 6
  virtual void SetRebootsInUserMode(uint32_t value) = 0;                             // slot 7

 protected:
  ~IRebootStartInfo() = default;
};

// The factory of the remote clients of user-interface processes.
inline constexpr oru::clsid_t kRemoteClientFactoryClassId = 0xBDD5F0E1;

struct IRemoteClientFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0xFE614BF3;

  // Shuts the factory down: no new sessions from now on.
  virtual oru::result_t Shutdown() = 0;  // slot 3

 protected:
  ~IRemoteClientFactory() = default;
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
