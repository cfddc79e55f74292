// The reboot manager (class id 0xA128D98C): the one pending OS reboot
// request, the product service's restarts, each start's classification and
// the reboot counters, the restart listeners; and the host's restart
// control it acts through.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

// Start kinds of IRebootCounters::DetectStart.
inline constexpr uint32_t kStartKindServiceRestart = 1;  // the service ran already in this OS session
inline constexpr uint32_t kStartKindAfterReboot = 2;     // first start after an OS reboot
inline constexpr uint32_t kStartKindFirstStart = 3;      // no previous start recorded

// The reboot manager's start classification and reboot counters.
struct IRebootCounters : oru::IObject {
  static constexpr oru::iid_t iid = 0x6ED7209B;

  virtual void DetectStart(bool* after_reboot, uint32_t* start_kind) = 0;  // slot 3
  virtual uint32_t GetRebootsSinceInstall() = 0;                           // slot 4
  virtual oru::result_t SetRebootsSinceInstall(uint32_t value) = 0;        // slot 5
  virtual uint32_t GetRebootsInUserMode() = 0;                             // slot 6
  virtual oru::result_t SetRebootsInUserMode(uint32_t value) = 0;          // slot 7
  // The new value.
  virtual uint32_t IncrementRebootsInUserMode() = 0;                       // slot 8
  // Answers `out`.
  virtual uint64_t* GetFirstStartInUserMode(uint64_t* out) = 0;            // slot 9
  virtual oru::result_t SetFirstStartInUserMode(const uint64_t* value) = 0;  // slot 10

 protected:
  ~IRebootCounters() = default;
};

struct IRebootManagerSetup : oru::IObject {
  static constexpr oru::iid_t iid = 0xA66A6620;
  // Null keeps the mode.
  virtual void SetServiceRestartMode(const uint32_t* mode) = 0;  // slot 3

 protected:
  ~IRebootManagerSetup() = default;
};

// Times are UTC file times (100-ns units since 1601).
struct IRebootManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x884ABD03;

  virtual oru::result_t SetServiceRestartTime(const uint64_t* time) = 0;       // slot 3
  virtual bool IsServiceRestartScheduled() = 0;                                // slot 4
  // 1 allows service restarts, 0 suppresses them.
  virtual oru::result_t SetServiceRestartActivity(const uint32_t* activity) = 0;  // slot 5
  virtual void SetOsRebootTime(const uint64_t* time) = 0;                      // slot 6
  virtual oru::result_t RequestOsReboot(uint32_t argument, uint32_t value) = 0;  // slot 7
  virtual oru::result_t NotifyRestartListeners() = 0;                          // slot 8
  virtual void SetRebootPendingKeyName(const char* name) = 0;                  // slot 9
  virtual bool IsOsRebootRequested() = 0;                                      // slot 10
  virtual void PostponeReboot(bool postpone) = 0;                              // slot 11
  virtual oru::result_t SetSilentServiceRestartTime(const uint64_t* time) = 0;  // slot 12

 protected:
  ~IRebootManager() = default;
};

// A restart listener's sink.
struct IRestartListener : oru::IObject {
  virtual void OnRestartRequired() = 0;  // slot 3

 protected:
  ~IRestartListener() = default;
};

struct IRestartListeners : oru::IObject {
  static constexpr oru::iid_t iid = 0x02E39113;

  virtual oru::result_t Subscribe(IRestartListener* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(IRestartListener* sink) = 0;  // slot 4

 protected:
  ~IRestartListeners() = default;
};

// The host's restart control, asked of the service locator.
struct IRestartControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x6316B7DB;

  virtual oru::result_t RestartService() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;       // slot 4
  virtual oru::result_t RebootOs() = 0;        // slot 5

 protected:
  ~IRestartControl() = default;
};

// Whether an update asked for any restart since the product started.
struct IRestartRequestState : oru::IObject {
  static constexpr oru::iid_t iid = 0x207AA88D;

  virtual oru::result_t IsRestartRequested(bool* requested) = 0;  // slot 3

 protected:
  ~IRestartRequestState() = default;
};
