// A node of the host's settings storage: named children and named variant
// values. The host's service storage (asked of the locator by this id) is
// such a node. Slots not yet used by the module are reserved.
#pragma once

#include "runtime/iobject.h"
#include "runtime/variant.h"

namespace oru {

struct IStorage : IObject {
  static constexpr iid_t iid = 0x0EECD30A;

  virtual result_t CreateChild(const char* name, IStorage** child) = 0;              // slot 3
  virtual result_t Reserved4() = 0;                                                  // slot 4
  virtual result_t Reserved5() = 0;                                                  // slot 5
  virtual result_t OpenChild(const char* name, IStorage** child) = 0;                // slot 6
  virtual result_t Reserved7() = 0;                                                  // slot 7
  virtual result_t Reserved8() = 0;                                                  // slot 8
  virtual result_t Reserved9() = 0;                                                  // slot 9
  virtual result_t Reserved10() = 0;                                                 // slot 10
  virtual result_t Reserved11() = 0;                                                 // slot 11
  virtual result_t SetValue(const char* name, const variant_t& value, uint32_t flags) = 0;  // slot 12
  virtual result_t Reserved13() = 0;                                                 // slot 13
  // The host writes into `value`; a reference tag has it write the referenced value.
  virtual result_t GetValue(const char* name, variant_t* value, uint32_t flags) = 0;  // slot 14

 protected:
  ~IStorage() = default;
};

}  // namespace oru
