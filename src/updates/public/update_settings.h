// What the edition's configurators set on the update logics.
#pragma once

#include "core/public/configuration.h"
#include "runtime/iobject.h"


struct IAutoUpdateSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4A7A6E5;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual oru::result_t SetUpdateMode(uint32_t mode) = 0;  // slot 7

 protected:
  ~IAutoUpdateSettings() = default;
};

// The components updater's product identifiers.
struct IComponentsUpdaterIdentity : oru::IObject {
  static constexpr oru::iid_t iid = 0x160D15CF;
  virtual oru::result_t SetProductIdentifiers(const bl_lib::Text16List& identifiers) = 0;  // slot 3

 protected:
  ~IComponentsUpdaterIdentity() = default;
};
