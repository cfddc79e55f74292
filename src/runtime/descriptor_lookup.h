// Finding a structure's descriptor by its serid through a service locator:
// the host's meta-information provider first, then the fallback lookup.
#pragma once

#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"

// The second place a descriptor is looked up when the meta-information
// provider has none.
struct IMetaInfoFallback : oru::IObject {
  static constexpr oru::iid_t iid = 0xA53230CB;

  virtual oru::result_t Reserved3() = 0;                                                                       // slot 3
  virtual oru::result_t GetMetaInfo(oru::types::serid_t serid, const oru::SerObjDescriptor** descriptor) = 0;  // slot 4

 protected:
  ~IMetaInfoFallback() = default;
};

namespace oru {

inline constexpr const char* kAnyptrHelpersSource = "_pdk/include/oru/util/rtl_impl/anyptr_helpers";
inline constexpr uint32_t kNoMetaInfoProviderLine = 41;
inline constexpr uint32_t kNotRegisteredLine = 43;

// Sets *descriptor or throws InvalidResultException: "No meta info provider"
// with the locator's code when neither lookup is there, "This structure is
// not registered at meta info provider" with the fallback's code when it
// does not know the serid. Every interface obtained is released.
void FindDescriptorBySerId(IServiceLocator* locator, types::serid_t serid, const SerObjDescriptor** descriptor);

}  // namespace oru
