// The host service manager's reading of a service's stored settings by the
// service's name (slot 3 of IServiceManager, 0x36D8AA31).
#pragma once

#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace statistics {

struct IServiceSettingsByName : oru::IObject {
  static constexpr oru::iid_t iid = 0x36D8AA31;

  // A copy of the stored settings into `settings` (made with the manager's
  // allocator); a failure code when there are none or they cannot be read.
  virtual oru::result_t GetServiceSettings(const char16_t* service_name,
                                           oru::anydescrptr_holder_t<>* settings) = 0;  // slot 3

 protected:
  ~IServiceSettingsByName() = default;
};

}  // namespace statistics
