#include "common/create_object.h"

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace oru {

result_t CreateObjectByClassId(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out) {
  IObjectFactoryRegistry* raw_registry = nullptr;
  result_t rc = GetInterface<IObjectFactoryRegistry>(locator, &raw_registry);
  if (rc < 0) return rc;
  // A success without an interface is none all the same.
  if (raw_registry == nullptr) return kInterfaceNotSupported;
  const objptr_t<IObjectFactoryRegistry> registry(raw_registry);
  objptr_t<IObjectFactory> factory;
  rc = registry->GetObjectFactory(clsid, factory.put());
  if (rc < 0) return rc;
  if (factory == nullptr) return kInterfaceNotSupported;
  return factory->CreateInstance(locator, iid, out);
}

}  // namespace oru
