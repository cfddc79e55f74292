// What the VPN connection reads of its neighbours, declared as far as it
// reads them until their owners publish them: the base product's
// information provider (the machine signature), the traffic-leak
// prevention switch, and the task-manager event that hands out a host
// task's settings before they are applied.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "ui_bridge/public/tm_events.h"
#include "vpn/public/traffic_leak_prevention.h"

namespace vpn {

struct IBaseProductInformation : oru::IObject {
  static constexpr oru::iid_t iid = 0x082D2BAA;

  // The machine signature, 36 characters in GUID form.
  virtual oru::result_t GetMachineSignature(oru::string16_t* signature) = 0;  // slot 3
  // The same; a failure is thrown as oru::CheckResultFailedException.
  virtual oru::string16_t GetMachineSignatureText() = 0;  // slot 4

 protected:
  ~IBaseProductInformation() = default;
};

using ITrafficLeakPreventionSwitch = ITrafficLeakPrevention;

// Fired by the task-manager events before a host task's settings apply.
using ::IServiceConfigurationCustomizeEvents;

}  // namespace vpn
