// The machine-id service as the statistics code asks the host locator for
// it (class id 0).
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace statistics {

struct IMachineIdService : oru::IObject {
  static constexpr oru::iid_t iid = 0x74371600;

  // The machine identifier as GUID text, possibly in braces; the statistics
  // pass 0 for the flag.
  virtual oru::result_t GetMachineIdString(oru::string16_t* out, uint32_t flag) = 0;  // slot 3

 protected:
  ~IMachineIdService() = default;
};

}  // namespace statistics
