// The reboot manager: its start information and reboot counters, and what the
// edition's configurators set on it.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"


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

struct IRebootManagerSetup : oru::IObject {
  static constexpr oru::iid_t iid = 0xA66A6620;
  virtual void Setup() = 0;  // slot 3

 protected:
  ~IRebootManagerSetup() = default;
};

struct IRebootManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x884ABD03;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void SetRebootPendingKeyName(const char* name) = 0;  // slot 9

 protected:
  ~IRebootManager() = default;
};
