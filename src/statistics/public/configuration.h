// What the edition's configurators set on the statistics logics.
#pragma once

#include "core/public/configuration.h"
#include "runtime/iobject.h"


struct IUiStatisticsSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x17B2F25D;
  virtual void SetLogicNames(const bl_lib::Text16List& names) = 0;  // slot 3

 protected:
  ~IUiStatisticsSettings() = default;
};
