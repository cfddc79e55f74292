// What the edition's configurators set on the network logics.
#pragma once

#include <cstdint>

#include "core/public/configuration.h"
#include "runtime/iobject.h"


struct IWlanStatisticsSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x12FF38C7;
  virtual oru::result_t SetValue(const uint32_t* value) = 0;  // slot 3

 protected:
  ~IWlanStatisticsSettings() = default;
};

struct ICostAwareNetworkingSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xDDA4CFE9;
  virtual void SetList(const bl_lib::Text16List& texts) = 0;  // slot 3

 protected:
  ~ICostAwareNetworkingSettings() = default;
};
