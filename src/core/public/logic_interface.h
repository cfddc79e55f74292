// The object interface of every logic: what the factory container calls on
// the logics it creates. AcquireDependencies runs once before the first
// release pass (at once for a logic created after that); OnStop runs in each
// release pass that holds the logic, so it must allow a second call.
#pragma once

#include "runtime/iobject.h"

namespace product_platform {

struct ILogic : oru::IObject {
  static constexpr oru::iid_t iid = 0x584D0913;

  // Fetches and keeps what the logic still needs while the product stops.
  virtual void AcquireDependencies() = 0;  // slot 3
  virtual void OnStop() = 0;               // slot 4

 protected:
  ~ILogic() = default;
};

}  // namespace product_platform
