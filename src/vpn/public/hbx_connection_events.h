// The VPN client logic's notification that this product joined a portal
// account (it tells the base product). Declared apart so that the portal
// reaches it without the rest of the base-product contract.
#pragma once

#include "runtime/iobject.h"

namespace vpn {

struct IHbxConnectionEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x1C1062F2;
  virtual oru::result_t HbxConnected() = 0;  // slot 3

 protected:
  ~IHbxConnectionEvents() = default;
};

}  // namespace vpn
