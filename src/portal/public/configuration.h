// What the edition's configurators set on the portal logics.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"


struct IHbxRegistrationNotificationsSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x4C740B3E;
  // The display mode of later connection-failure toasts.
  virtual void SetMode(uint32_t value) = 0;  // slot 3
  // Product event reports of the toasts, off until switched on.
  virtual void EnableReports(bool enable) = 0;  // slot 4

 protected:
  ~IHbxRegistrationNotificationsSettings() = default;
};
