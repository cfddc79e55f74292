// Making a host object by class id: the host's object-factory registry gives
// the factory of the class, and the factory makes the object.
#pragma once

#include "runtime/iobject.h"
#include "runtime/object_factory_registry.h"
#include "runtime/service_locator.h"

namespace oru {

// *out = a new object of `clsid` answering `iid`, made by the registry's
// factory with `locator`: the locator's failure to give the registry, the
// registry's failure to give the factory, else CreateInstance's result. The
// registry and the factory are released on every path.
result_t CreateObjectByClassId(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out);

}  // namespace oru
