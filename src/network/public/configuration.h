// What the edition's configurators set on the network logics.
#pragma once

#include <cstdint>

#include "core/public/configuration.h"
#include "network/public/cost_aware_networking.h"
#include "runtime/iobject.h"


// The connection statistics' VPN-information switch: while it is not 0 the
// VPN part of a connection record is neither followed nor collected.
struct IWlanStatisticsSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x12FF38C7;
  virtual oru::result_t SetValue(const uint32_t* value) = 0;  // slot 3

 protected:
  ~IWlanStatisticsSettings() = default;
};

// The connection statistics' sending switch: while it is not 0 nothing is sent.
struct IWlanStatisticsSendSwitch : oru::IObject {
  static constexpr oru::iid_t iid = 0xBB52558B;
  virtual oru::result_t SetValue(const uint32_t* value) = 0;  // slot 3

 protected:
  ~IWlanStatisticsSendSwitch() = default;
};

// The configurators' name for the cost-aware networking interface.
using ICostAwareNetworkingSettings = ICostAwareNetworking;
