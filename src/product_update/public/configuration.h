// What the edition's configurators set on the product-update logic.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"


struct IProductUpdateSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xF793A41D;
  virtual void SetMode(uint32_t value) = 0;  // slot 3

 protected:
  ~IProductUpdateSettings() = default;
};
