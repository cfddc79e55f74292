// What the power-mode logics use of the cloud-network service's background
// work and of the host: DNX background activity suspended and resumed, the
// DNX notifier, the remote-calls switch and the optional power-mode
// observer. Only the operations the logics call are given.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

struct IDnxInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xE1A868BB;

  // Suspensions add up; background activity runs again when each has been
  // resumed.
  virtual oru::result_t SuspendBackgroundActivity() = 0;  // slot 3
  virtual oru::result_t ResumeBackgroundActivity() = 0;   // slot 4

 protected:
  ~IDnxInfoProvider() = default;
};

struct IDnxNotifier : oru::IObject {
  static constexpr oru::iid_t iid = 0xB93A0707;

  virtual oru::result_t Notify() = 0;  // slot 3

 protected:
  ~IDnxNotifier() = default;
};

struct IRemoteCallsState : oru::IObject {
  static constexpr oru::iid_t iid = 0x039BB90A;

  virtual oru::result_t SetRemoteCallsState(bool enabled) = 0;  // slot 3

 protected:
  ~IRemoteCallsState() = default;
};

struct IPowerModeObserver : oru::IObject {
  static constexpr oru::iid_t iid = 0xDF4FDF4A;

  virtual void OnPowerModeBegin() = 0;  // slot 3
  virtual void OnPowerModeEnd() = 0;    // slot 4

 protected:
  ~IPowerModeObserver() = default;
};
