// The edition's updatable data as other components read it: typed data
// interfaces that keep their identity across reloads of the data base.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

// The Wi-Fi protection values of the data base.
struct IWifiProtectionUpdatableData : oru::IObject {
  static constexpr oru::iid_t iid = 0x4C371A19;

  // Throws oru::CheckFailedException before the first load.
  virtual uint32_t GetEnableThresholdValue() = 0;  // slot 3

 protected:
  ~IWifiProtectionUpdatableData() = default;
};

// Replaces the data object a holder hands its readers to.
struct IUpdatableDataSetter : oru::IObject {
  static constexpr oru::iid_t iid = 0xB207395D;

  // Throws oru::GetInterfaceException when `data` is not of the holder's kind.
  virtual void SetData(oru::IObject* data) = 0;  // slot 3

 protected:
  ~IUpdatableDataSetter() = default;
};
