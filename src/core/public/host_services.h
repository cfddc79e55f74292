// The host's services that the business-logic core calls by interface id
// through the host's service locator: registering its own locator, and
// letting the host free the service objects nobody uses any more.
#pragma once

#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace oru {

struct IServiceLocatorRegistry : IObject {
  static constexpr iid_t iid = 0xD7AFC705;

  // The host asks `locator` for what it cannot answer itself, after its own
  // components and services, holding a reference until Unregister. 0;
  // 0x80000067 when registered already; 0x80000046 for null.
  virtual result_t Register(IServiceLocator* locator) = 0;    // slot 3
  // 0; 0x8000004C when `locator` is not registered.
  virtual result_t Unregister(IServiceLocator* locator) = 0;  // slot 4

 protected:
  ~IServiceLocatorRegistry() = default;
};

struct IUnusedServiceCollector : IObject {
  static constexpr iid_t iid = 0x039B13C3;

  // Releases every service object whose only reference is the host's.
  virtual result_t FreeUnusedServices() = 0;  // slot 3

 protected:
  ~IUnusedServiceCollector() = default;
};

}  // namespace oru
