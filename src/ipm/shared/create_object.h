// Making a host object by class id: the host's object-factory registry gives
// the factory of the class, and the factory makes the object.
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

// *out = a new object of `clsid` answering `iid`, made by the registry's
// factory with `locator`: the locator's failure to give the registry, the
// registry's failure to give the factory, else CreateInstance's result. The
// registry and the factory are released on every path.
result_t CreateObjectByClassId(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out);

}  // namespace oru
