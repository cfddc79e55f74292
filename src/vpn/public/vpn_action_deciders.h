// What follows the VPN connection on behalf of other parts of the product:
// deciders that want to know whether the VPN is disconnected, and the
// product's user-interface control that opens one of its windows.
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace vpn {

inline constexpr oru::clsid_t kActionDecidersOnVpnConnectionClassId = 0x6A6EA630;

// The decider sink's id is this system's own.
struct IVpnActionDecider : oru::IObject {
  static constexpr oru::iid_t iid = 0xD81C12AE;

  virtual oru::result_t OnVpnConnectionChanged(bool disconnected) = 0;  // slot 3

 protected:
  ~IVpnActionDecider() = default;
};

using IVpnActionDecidersSubscription = product_platform::ISinkSubscription<0xD81C12AD>;

namespace vant {

// The control id of the product's main window.
inline constexpr uint32_t kMainWindowControlId = 0;

struct IVantUiControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x6709ADDD;

  virtual oru::result_t Navigate(uint32_t control_id) = 0;  // slot 3

 protected:
  ~IVantUiControl() = default;
};

}  // namespace vant

}  // namespace vpn
