// Ends a component's work before its last reference goes.
#pragma once

#include "runtime/iobject.h"

namespace oru {

struct IShutdown : IObject {
  static constexpr iid_t iid = 0xFE614BF3;

  virtual result_t Shutdown() = 0;  // slot 3

 protected:
  ~IShutdown() = default;
};

}  // namespace oru
