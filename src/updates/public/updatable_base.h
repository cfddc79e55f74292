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

// Told after every reload of the data base (never at the start-up load).
struct IUpdatableBaseEvents : oru::IObject {
  virtual void OnUpdatableDataChanged() = 0;  // slot 3

 protected:
  ~IUpdatableBaseEvents() = default;
};

struct IUpdatableBaseSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0xA641F869;

  // Appends the sink (with a reference); a sink subscribed twice is told twice.
  virtual oru::result_t Subscribe(IUpdatableBaseEvents* sink) = 0;  // slot 3
  // 0x8000004C when the sink is not subscribed.
  virtual oru::result_t Unsubscribe(IUpdatableBaseEvents* sink) = 0;  // slot 4

 protected:
  ~IUpdatableBaseSubscription() = default;
};

// The edition's updatable data base.
struct IUpdatableBase : oru::IObject {
  static constexpr oru::iid_t iid = 0xDDF7D652;
  static constexpr oru::clsid_t kClassId = 0x27F65B91;

  // The Wi-Fi protection data interface; it keeps its identity across
  // reloads (its reads throw oru::CheckFailedException before the first
  // load).
  virtual oru::result_t GetUpdatableData(IWifiProtectionUpdatableData** data) = 0;  // slot 3
  virtual oru::result_t GetSubscription(IUpdatableBaseSubscription** subscription) = 0;  // slot 4

 protected:
  ~IUpdatableBase() = default;
};
