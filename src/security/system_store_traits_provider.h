// The system store traits provider (class id 0x5577D02A): lists the system
// certificate stores the platform enumerates at three locations, each with
// the localized name its store property gives. Stores that cannot be
// enumerated are simply missing; a name that cannot be read is empty.
//
// Threading: no state beyond the services it holds; any thread.
#pragma once

#include "runtime/interface_helpers.h"
#include "security/public/system_store_traits.h"

namespace product::certificates {

class SystemStoreTraitsProviderImpl final : public oru::LocatorObjectImpl<ISystemStoreTraitsProvider> {
 public:
  explicit SystemStoreTraitsProviderImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  oru::result_t GetSystemStoreTraits(SystemStoreTraits& traits) override;
};

}  // namespace product::certificates
