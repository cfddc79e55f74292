// The host's registry of object factories, asked for with class id 0.
#pragma once

#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace oru {

// The host's registry of object factories (asked with class id 0).
struct IObjectFactoryRegistry : IObject {
  static constexpr iid_t iid = 0x0FF1D94D;

  virtual result_t Reserved3() = 0;  // slot 3
  virtual result_t Reserved4() = 0;  // slot 4
  // *out = the factory of `clsid` with a reference for the caller; on
  // failure *out stays null.
  virtual result_t GetObjectFactory(clsid_t clsid, IObjectFactory** out) = 0;  // slot 5

 protected:
  ~IObjectFactoryRegistry() = default;
};

}  // namespace oru
